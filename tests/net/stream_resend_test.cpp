// Entities streamed on change, on the in-process relay: their controller sends the values when they
// differ from the last it sent, once more within the resend period of a change and every refresh
// period while they stay (so a copy that drifted is set right), spreads the resends of entities
// that changed together, and sends at once when it comes to control an entity, however it came to
// (a transfer, the master's role).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/support/local_room.h"

namespace net_test {

using namespace testsupport::bots;
namespace {

constexpr CreateOptions kOnChange{false, true};
constexpr CreateOptions kRoomOnChange{true, true};

// How many reads `b` makes in each of `steps` steps of the room (100 ms each).
std::vector<int> reads_per_step(BotRoom& w, Bot& b, int steps) {
  std::vector<int> out;
  for (int i = 0; i < steps; ++i) {
    const int before = b.reads;
    w.step();
    out.push_back(b.reads - before);
  }
  return out;
}

// Of reads per step: how many in all, and the longest run of steps (100 ms each) without one.
struct Gaps {
  int total = 0, widest = 0;
};
Gaps gaps_of(const std::vector<int>& reads) {
  Gaps g;
  int gap = 0;
  for (int r : reads) {
    g.total += r;
    gap = r ? 0 : gap + 1;
    g.widest = std::max(g.widest, gap);
  }
  return g;
}

TEST(StreamResend, AChangeGoesOutAtOnceAndOnceMoreWithinTheResendPeriodThenNothing) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(1);
  a.client.set_stream_refresh(0);
  const NetId id = a.client.create("Player", {}, 0, {}, kOnChange);
  a.state[id] = {Value(100.0f), Value(3)};
  w.settle(3);
  ASSERT_EQ(b.read[id], (ValueList{Value(100.0f), Value(3)}));

  // B's copy drifts right after the change (an update lost on the way, say): set right within a
  // second, by one resend, and after that nothing more comes while the values stay.
  b.read[id] = {Value(1.0f)};
  const std::vector<int> first = reads_per_step(w, b, 10);
  EXPECT_EQ(b.read[id], (ValueList{Value(100.0f), Value(3)})) << "no resend within the period";
  EXPECT_EQ(gaps_of(first).total, 1);
  EXPECT_EQ(gaps_of(reads_per_step(w, b, 50)).total, 0) << "unchanged values went out again";

  // A change goes out at the next write.
  a.state[id] = {Value(90.0f), Value(3)};
  w.settle(3);
  EXPECT_EQ(b.read[id], (ValueList{Value(90.0f), Value(3)}));
}

// Values the game writes again are sent as the bytes of the last write; a change the game's
// equality cannot see (0 and -0, which the copies read as different floats) is a change all the same.
TEST(StreamResend, AChangeOfSignBitAloneGoesOut) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(0);
  a.client.set_stream_refresh(0);
  const NetId id = a.client.create("Player", {}, 0, {}, kOnChange);
  for (const float v : {0.0f, -0.0f, 0.0f}) {
    a.state[id] = {Value(plat::Vec2{1, v}), Value(v)};
    const int before = b.reads;
    w.settle(3);
    EXPECT_EQ(b.reads, before + 1) << v;
    ASSERT_EQ(b.read[id].size(), 2u);
    EXPECT_EQ(std::signbit(b.read[id][1].as_float()), std::signbit(v));
    EXPECT_EQ(std::signbit(b.read[id][0].as_vec2().y), std::signbit(v));
  }
}

TEST(StreamResend, UnchangedValuesAreRefreshedEveryRefreshPeriod) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(1);
  a.client.set_stream_refresh(2);
  const NetId id = a.client.create("Player", {}, 0, {}, kOnChange);
  a.state[id] = {Value(100.0f)};
  w.settle(15);  // the first send and its resend
  // A copy that drifts while the owner's values stay is set right by the next refresh: over 10 s
  // one every 2 s, never more than 2 s and a write apart.
  b.read[id] = {Value(1.0f)};
  const Gaps g = gaps_of(reads_per_step(w, b, 100));
  EXPECT_EQ(b.read[id], ValueList{Value(100.0f)});
  EXPECT_GE(g.total, 4);
  EXPECT_LE(g.total, 6);
  EXPECT_LE(g.widest, 21);
}

TEST(StreamResend, ZeroResendsNothingAndAnUnmarkedEntityRepeatsEveryWrite) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(0);
  a.client.set_stream_refresh(0);
  const NetId quiet = a.client.create("Player", {}, 0, {}, kOnChange);
  const NetId every = a.client.create("Player", {}, 0, {});
  a.state[quiet] = {Value(5.0f)};
  a.state[every] = {Value(6.0f)};
  w.settle(3);
  int quiet_reads = 0, every_reads = 0;
  for (int i = 0; i < 30; ++i) {
    b.read.clear();
    w.step();
    quiet_reads += static_cast<int>(b.read.count(quiet));
    every_reads += static_cast<int>(b.read.count(every));
  }
  EXPECT_EQ(quiet_reads, 0);
  EXPECT_GE(every_reads, 14);  // 3 s of writes at 5 a second
}

// Twenty entities made (and so first sent) in one write would resend in one write ever after.
TEST(StreamResend, ResendsOfEntitiesThatChangedTogetherSpreadOverSeveralWrites) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(1);
  a.client.set_stream_refresh(1);
  for (int i = 0; i < 20; ++i) a.state[a.client.create("mon01", {}, 0, {}, kRoomOnChange)] = {Value(50.0f)};
  w.settle(3);
  ASSERT_EQ(b.read.size(), 20u);
  const std::vector<int> reads = reads_per_step(w, b, 40);
  int total = 0, busiest = 0;
  for (int r : reads) {
    total += r;
    busiest = std::max(busiest, r);
  }
  EXPECT_GE(total, 60) << "each of the 20 is resent at least three times in 4 s";
  // Early by up to half a period, they fall into three writes of the five a period has.
  EXPECT_LE(busiest, 12) << "the resends of the batch fell into one write";
}

// The relay's copy of an entity is its last controller's: a client that comes to control it (back)
// sends its values at the next write even when they are the same as the last it sent itself.
TEST(StreamResend, ANewControllerSendsAtOnce) {
  struct Case {
    const char* name;
    // Hands the entity from `from` to `to`.
    std::function<void(Bot& from, Bot& to, NetId id)> hand;
  };
  const Case cases[] = {
      {"transfer", [](Bot& from, Bot& to, NetId id) { from.client.transfer(id, to.me()); }},
      {"master role", [](Bot& from, Bot& to, NetId) { from.client.request_master(to.me()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotRoom w;
    Bot& a = w.joined();
    Bot& b = w.joined();
    Bot& watcher = w.joined();
    for (Bot* x : {&a, &b}) x->client.set_stream_resend(60);  // no resend in this test's time
    for (Bot* x : {&a, &b}) x->client.set_stream_refresh(60);
    ASSERT_TRUE(a.client.is_master());
    const NetId id = a.client.create("mon01", {}, 0, {}, kRoomOnChange);
    a.state[id] = {Value(10.0f)};
    b.state[id] = {Value(20.0f)};
    w.settle(3);
    ASSERT_EQ(watcher.read[id], ValueList{Value(10.0f)});

    c.hand(a, b, id);
    w.settle(5);  // the notice on its way, the next write, its way to the watcher
    ASSERT_TRUE(b.client.controls(id));
    EXPECT_EQ(watcher.read[id], ValueList{Value(20.0f)}) << "the new controller did not send";

    // Back to A, whose values are still the ones it sent before: they go out again.
    c.hand(b, a, id);
    w.settle(5);
    ASSERT_TRUE(a.client.controls(id));
    EXPECT_EQ(watcher.read[id], ValueList{Value(10.0f)}) << "the controller back did not send";
  }
}

}  // namespace
}  // namespace net_test

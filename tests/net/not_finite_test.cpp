// Numbers that are not finite (NaN, infinities) in what a relay sends or what the game asks to
// send: refused by the client library before anything uses them, logged without flooding the
// log, and the rest of the frame applied.
#include <gtest/gtest.h>

#include <limits>

#include "scripted_relay.h"

namespace net_test {
namespace {

// The tests drive a client in two directions. A scripted relay queues hand-built frames in an
// inbox that the client's transport empties on its next service, and the fixture moves time
// forward by hand, so periods in the log checks are exact. Bad and good events are mixed, and the
// outcome is read from the client's entities, the bot's recorded lines and streams, and the
// captured log. The last test uses two clients on an in-process relay instead, to check what goes
// out. Tests on the scripted relay must call join() first, since entity 5 is the target of their
// messages and streams.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct NotFiniteFromTheRelay : ScriptedRoom {};

// Five events are bad, in position, rotation, creation data, message arguments and stream values,
// but they make three log lines because the three creations share one.
TEST_F(NotFiniteFromTheRelay, AreDroppedAndTheRestOfTheFrameIsApplied) {
  join();
  relay.frame([](wire::FrameWriter& w) {
    add_created(w, 6, {kNaN, 0, 0}, 0, {});
    add_created(w, 7, {0, 0, 0}, kInf, {});
    // The NaN sits in a Vec2 inside a nested list, so looking at the top-level values alone would
    // miss it.
    add_created(w, 8, {0, 0, 0}, 0, {Value(1), Value(ValueList{Value(plat::Vec2{0, kNaN})})});
    add_created(w, 9, {4, 4, 0}, 90, {Value(2.5f)});
    add_message(w, 5, {Value(kNaN)});
    add_message(w, 5, {Value(10)});
    // The bad state comes before the good one, so a single read with 77 shows that the first was
    // dropped and did not block the second.
    add_state(w, 5, {Value(plat::Vec3{0, 0, -kInf})});
    add_state(w, 5, {Value(77.0f)});
  });
  step();
  for (NetId id : {6, 7, 8}) EXPECT_EQ(bot.client.find(id), nullptr) << id;
  EXPECT_FALSE(bot.saw("new mon01 6") || bot.saw("new mon01 7") || bot.saw("new mon01 8"));
  EXPECT_TRUE(bot.saw("new mon01 9"));
  EXPECT_EQ(bot.count("msg hit 5 from 2"), 1u);
  EXPECT_EQ(bot.reads, 1);
  EXPECT_EQ(bot.read[5], ValueList{Value(77.0f)});
  // One line for each kind of event so far: creations, messages, streams.
  EXPECT_EQ(lines_with("not finite"), 3u);
}

TEST_F(NotFiniteFromTheRelay, AFloodIsLoggedOnceAndSummedUpAfterTenSeconds) {
  join();
  // 50 steps of 100 ms. The first NaN gives the log line and the other 49 are only counted, while
  // the valid message in each frame still arrives, 50 in all.
  for (int i = 0; i < 50; ++i) {  // 5 s of a peer streaming NaN with every update
    relay.frame([](wire::FrameWriter& w) {
      add_state(w, 5, {Value(kNaN)});
      add_message(w, 5, {Value(1)});
    });
    step();
  }
  EXPECT_EQ(bot.count("msg hit 5 from 2"), 50u);
  EXPECT_EQ(bot.reads, 0);
  EXPECT_EQ(lines_with("not finite"), 1u);
  // 60 more steps bring the time to about 11 s after the first line, past the ten seconds. The
  // summary must appear although no further bad event comes in.
  for (int i = 0; i < 60; ++i) step();  // 6 s more, nothing new
  EXPECT_EQ(lines_with("49 more like this"), 1u) << "the repeats were not summed up";
  EXPECT_EQ(log.size(), 2u) << "the first line and one summary, nothing else";
}

// What the game asks to send is held to the same rule: nothing that is not finite leaves.
TEST(NotFiniteFromTheGame, IsNeitherAppliedHereNorSent) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  std::vector<std::string> log;
  a.client.set_log([&](LogLevel, std::string_view text) { log.emplace_back(text); });
  EXPECT_EQ(a.client.create("mon01", {kNaN, 0, 0}, 0, {}), kNoId);
  EXPECT_EQ(a.client.create("mon01", {0, 0, 0}, kInf, {}), kNoId);
  EXPECT_EQ(a.client.create("mon01", {0, 0, 0}, 0, {Value(ValueList{Value(kNaN)})}), kNoId);
  const NetId commander = a.client.create("Player", {}, 0, {});
  ASSERT_NE(commander, kNoId);
  EXPECT_FALSE(a.client.send(commander, "SAMM", Target::All, {Value(kNaN)}));
  EXPECT_FALSE(a.saw("msg SAMM " + std::to_string(commander) + " from " + std::to_string(a.me())));
  a.state[commander] = {Value(kInf), Value("")};
  w.settle(4);
  EXPECT_EQ(b.client.entities().size(), 1u);
  EXPECT_EQ(a.client.entities().size(), 1u);
  EXPECT_FALSE(b.saw("msg SAMM " + std::to_string(commander) + " from " + std::to_string(a.me())));
  EXPECT_EQ(b.reads, 0) << "a stream holding an infinity went out";
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("not finite") != std::string::npos; }),
            3);  // creation, message, stream: once each
  a.state[commander] = {Value(50.0f), Value("")};
  w.settle(4);
  EXPECT_EQ(b.read[commander], (ValueList{Value(50.0f), Value("")}));
}

}  // namespace
}  // namespace net_test

// The relay's byte budgets: a message's fan-out is charged to its sender before
// anything goes out, and room state is bounded per player, per room pool, per
// room and per address, so a late joiner's snapshot always fits its send queue
// and nobody pays for someone else's bytes.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace relay_test {
namespace {

using arena::relay::Config;
using plat::net::Value;

size_t bytes_of(const std::vector<Bytes>& frames) {
  size_t n = 0;
  for (const auto& f : frames) n += f.size();
  return n;
}

size_t refusals(const Harness& h, Refusal why) { return h.core.stats().refused(why); }

// A value list of about `n` bytes.
Bytes blob(size_t n) { return values({Value(std::string(n, 'x'))}); }

// One message as full of copies of one op as `max_bytes` allows: in the compact encoding nothing is
// shared, so what a message fans out is at most its own size for each recipient.
template <class Op>
Bytes packed(size_t max_bytes, const Op& op) {
  const size_t item = frame_with(op).size() - wire::kHeaderBytes;
  return frame([&](wire::FrameWriter& w) {
    for (size_t i = 0; i < (max_bytes - wire::kHeaderBytes) / item; ++i) w.add(op);
  });
}

// A player in `room` from `address`; its first id in *first.
ConnId player_from(Harness& h, std::string_view address, std::string_view room, int32_t* first = nullptr) {
  const ConnId c = h.core.open(h.now, address);
  h.in(c, op::hello());
  h.in(c, op::nickname("p"));
  h.in(c, op::join(room));
  for (const auto& e : h.take(c))
    if (e.type == ServerEvent::IdBlock && first) *first = e.id;
  return c;
}

// ------------------------------------------------------------------ fan-out

struct FanOutCase {
  const char* what;
  size_t players;  // the attacker and its victims, in one room
  // The attack, once the attacker has created entity `id`: one message of at most `max_bytes`.
  std::function<Bytes(int32_t id, size_t max_bytes)> attack;
  int times = 12;         // sent this often at one instant
  size_t max_fanout = 0;  // the fan-out budget of one message, when not the default
};

void PrintTo(const FanOutCase& c, std::ostream* os) { *os << c.what; }

class FanOutTest : public ::testing::TestWithParam<FanOutCase> {};

TEST_P(FanOutTest, TheSenderPaysAndNoMemberReceivesMoreThanItsAllowance) {
  const auto& tc = GetParam();
  Config cfg;
  if (tc.max_fanout) cfg.limits.max_fanout_bytes = tc.max_fanout;
  Harness h(cfg);
  const auto& lim = h.core.config().limits;
  const ConnId attacker = h.joined("eu 1");
  const int32_t id = h.first_id[attacker];
  h.in(attacker, op::create(id, "Monster"));
  std::vector<ConnId> victims;
  for (size_t i = 1; i < tc.players; ++i) victims.push_back(h.joined("eu 1"));
  h.drain();

  const Bytes message = tc.attack(id, lim.max_message_bytes);
  ASSERT_LE(message.size(), lim.max_message_bytes);
  ASSERT_GT(message.size(), lim.max_message_bytes - 16 * 1024) << "the attack does not fill its message";
  for (int i = 0; i < tc.times; ++i) h.in(attacker, message);

  // Each victim's queue holds at most the attacker's burst, far below the
  // bound at which the socket layer drops a slow reader; all of them together
  // at most each message's fan-out.
  size_t total = 0;
  for (ConnId v : victims) {
    const size_t got = bytes_of(h.sink.frames[v]);
    EXPECT_LE(static_cast<double>(got), lim.fanout_burst_bytes + 1024) << "victim " << v;
    EXPECT_LT(got, lim.send_queue_bytes / 4) << "victim " << v;
    total += got;
  }
  EXPECT_LE(total + bytes_of(h.sink.frames[attacker]), tc.times * (lim.max_fanout_bytes + 64 * 1024));
  EXPECT_GT(refusals(h, Refusal::DataTooLarge) + refusals(h, Refusal::RateLimited), 0u);
  EXPECT_TRUE(h.sink.closed.empty());

  // The victims' own traffic goes on at once, unrefused.
  h.drain();
  const size_t refused_before = h.sink.refusals.size();
  for (ConnId v : victims) h.in(v, op::create(h.first_id[v], "Player"));
  for (ConnId v : victims) h.in(v, op::stream(h.first_id[v], values({Value(1.5), Value(2.5)})));
  EXPECT_EQ(h.sink.refusals.size(), refused_before);
  EXPECT_EQ(of(h.take(attacker), ServerEvent::StreamState).size(), victims.size());
}

// Entries of about 3 KB, as many as one SetProperties op of `max_bytes` holds.
Bytes property_flood(size_t max_bytes) {
  const Bytes value = plat::net::encode_value(Value(std::string(3000, 'v')));
  std::vector<wire::events::Property> entries((max_bytes - 64) / (value.size() + 8), {"k", value});
  return frame_with(wire::ops::SetProperties{1, wire::List<wire::events::Property>(entries)});
}

INSTANTIATE_TEST_SUITE_P(
    Budget, FanOutTest,
    ::testing::Values(
        FanOutCase{"messages full of 8 KB sends, room of 12", 12,
                   [](int32_t id, size_t max) {
                     return packed(max, wire::ops::Send{id, "SAMM", wire::SendTarget::All, blob(8000)});
                   }},
        FanOutCase{"messages full of 8 KB sends via the relay, room of 2", 2,
                   [](int32_t id, size_t max) {
                     return packed(max, wire::ops::Send{id, "SAMM", wire::SendTarget::AllViaServer, blob(8000)});
                   }},
        FanOutCase{"messages full of 8 KB streams", 4,
                   [](int32_t id, size_t max) {
                     return packed(max, wire::ops::Stream{id, blob(8000)});
                   }},
        FanOutCase{"property ops full of 3 KB entries", 4, [](int32_t, size_t max) { return property_flood(max); }},
        // One message fans out at most its size to each of 11: under a budget of 256 KB it is cut.
        FanOutCase{"one message full of 8 KB sends over its fan-out budget, room of 12", 12,
                   [](int32_t id, size_t max) {
                     return packed(max, wire::ops::Send{id, "SAMM", wire::SendTarget::All, blob(8000)});
                   },
                   1, 256 * 1024}),
    CaseName{});

TEST(FanOut, ASendersSustainedFloodReachesEachMemberAtItsAllowanceOnly) {
  Harness h;
  const auto& lim = h.core.config().limits;
  const ConnId attacker = h.joined("eu 1");
  const int32_t id = h.first_id[attacker];
  h.in(attacker, op::create(id, "Monster"));
  const ConnId victim = h.joined("eu 1");
  h.drain();
  // Honest 8 KB messages, as fast as the frame allowance lets them in, for 10 s.
  const Bytes chunk = op::send(id, "SAMM", wire::SendTarget::All, blob(8000));
  for (int tick = 0; tick < 1000; ++tick) {
    h.in(attacker, chunk);
    h.advance(std::chrono::milliseconds(10));
  }
  const double got = static_cast<double>(bytes_of(h.sink.frames[victim]));
  EXPECT_LE(got, lim.fanout_burst_bytes + 10 * lim.fanout_bytes_per_second + 16 * 1024);
  EXPECT_GT(got, 10 * lim.fanout_bytes_per_second * 0.9) << "the sender's allowance is used";
  EXPECT_GT(refusals(h, Refusal::RateLimited), 0u);

  // With its allowance spent to the byte, the sender's own pings are still answered.
  h.in(attacker, frame([](wire::FrameWriter& w) {
         for (int i = 0; i < 1000; ++i) w.add(wire::ops::Destroy{-5});
       }));
  h.drain();
  h.in(attacker, op::ping());
  EXPECT_EQ(of(h.take(attacker), ServerEvent::Pong).size(), 1u);
}

// -------------------------------------------------------------- room state

struct StateCase {
  const char* what;
  size_t fillers;          // players that fill the room with entities of 1 KB data and 8 KB state
  bool room_entities;      // the first filler (the master) makes room entities
  size_t player_share;     // max_player_state_bytes
  bool others_unaffected;  // a player that filled nothing still creates and streams
};

class RoomStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(RoomStateTest, AFullRoomRefusesItsFillersAndALateJoinerGetsAllOfItInOneQueue) {
  const auto& tc = GetParam();
  Config cfg;
  cfg.limits.max_player_state_bytes = tc.player_share;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e9;
  cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e6;
  Harness h(cfg);
  const auto& lim = h.core.config().limits;
  std::vector<ConnId> fillers;
  for (size_t i = 0; i < tc.fillers; ++i) fillers.push_back(h.joined("eu 1"));
  const ConnId bystander = h.joined("eu 1");

  const Bytes data = blob(1000), state = blob(8000);
  size_t live = 0, with_state = 0;
  for (size_t i = 0; i < fillers.size(); ++i) {
    const ConnId f = fillers[i];
    const bool room = tc.room_entities && i == 0;
    const size_t refused_at_start = refusals(h, Refusal::DataTooLarge);
    for (int32_t id = h.first_id[f]; id < h.first_id[f] + 800; ++id) {
      const size_t before = refusals(h, Refusal::DataTooLarge);
      h.in(f, op::create(id, room ? "Monster" : "Player", room, data));
      if (refusals(h, Refusal::DataTooLarge) > before) break;
      ++live;
      h.in(f, op::stream(id, state));
      if (refusals(h, Refusal::DataTooLarge) == before) ++with_state;
    }
    ASSERT_GT(refusals(h, Refusal::DataTooLarge), refused_at_start) << "filler " << i << " was never refused";
  }
  ASSERT_GT(live, 4u);
  // Further creations of every filler, of the kind it filled with, are refused.
  for (size_t i = 0; i < fillers.size(); ++i) {
    const ConnId f = fillers[i];
    const bool room = tc.room_entities && i == 0;
    const size_t before = refusals(h, Refusal::DataTooLarge);
    h.in(f, op::create(h.first_id[f] + 900, room ? "Monster" : "Player", room, data));
    EXPECT_EQ(refusals(h, Refusal::DataTooLarge), before + 1);
  }
  if (tc.others_unaffected) {
    const size_t refused = h.sink.refusals.size();
    h.in(bystander, op::create(h.first_id[bystander], "Player", false, data));
    h.in(bystander, op::stream(h.first_id[bystander], state));
    EXPECT_EQ(h.sink.refusals.size(), refused) << "the bystander paid for the fillers";
    ++live;
    ++with_state;
  }
  h.drain();

  const ConnId newcomer = h.core.open(h.now);
  h.in(newcomer, op::hello());
  h.drain();
  h.in(newcomer, op::join("eu 1"));
  const auto& frames = h.sink.frames[newcomer];
  const size_t snapshot = bytes_of(frames);
  const auto evs = h.take(newcomer);
  EXPECT_EQ(of(evs, ServerEvent::Created).size(), live);
  EXPECT_EQ(of(evs, ServerEvent::StreamState).size(), with_state);
  EXPECT_EQ(of(evs, ServerEvent::IdBlock).size(), 1u);
  // The snapshot is within the room's bound (and its players' entries), so within half a send queue.
  EXPECT_LE(snapshot, lim.max_room_state_bytes + 4 * 1024);
  EXPECT_LE(snapshot, lim.send_queue_bytes / 2 + 4 * 1024);
  EXPECT_TRUE(h.sink.closed.empty());
}

INSTANTIATE_TEST_SUITE_P(Budget, RoomStateTest,
                         ::testing::Values(StateCase{"one player fills its share", 1, false, 128 * 1024, true},
                                           StateCase{"the master fills the room pool", 1, true, 128 * 1024, true},
                                           StateCase{"players with large shares fill the room", 3, false, 1024 * 1024,
                                                     false}),
                         CaseName{});

TEST(RoomState, DestroyedEntitiesAndAPlayerThatLeavesGiveTheirBytesBack) {
  Config cfg;
  cfg.limits.max_player_state_bytes = 64 * 1024;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e9;
  Harness h(cfg);
  const ConnId a = h.joined("eu 1");
  const int32_t first = h.first_id[a];
  int32_t id = first;
  while (refusals(h, Refusal::DataTooLarge) == 0 && id < first + 800)
    h.in(a, op::create(id++, "Player", false, blob(1000)));
  const int32_t filled = id - 1 - first;
  // Destroying entities frees their bytes for new ones.
  h.in(a, op::destroy(first));
  h.in(a, op::destroy(first + 1));
  h.in(a, op::create(id++, "Player", false, blob(1000)));
  h.in(a, op::create(id++, "Player", false, blob(1000)));
  EXPECT_EQ(refusals(h, Refusal::DataTooLarge), 1u);
  h.in(a, op::destroy_created());
  h.in(a, op::create(id, "Player", false, blob(1000)));
  EXPECT_EQ(refusals(h, Refusal::DataTooLarge), 1u);
  // Leaving and joining again: a whole share again.
  h.in(a, op::leave());
  h.in(a, op::join("eu 1"));
  int32_t again = 0;
  for (const auto& e : h.take(a))
    if (e.type == ServerEvent::IdBlock) again = e.id;
  id = again;
  while (refusals(h, Refusal::DataTooLarge) == 1 && id < again + 800)
    h.in(a, op::create(id++, "Player", false, blob(1000)));
  EXPECT_EQ(id - 1 - again, filled);
}

TEST(RoomState, PropertiesCountInTheirPlayersShare) {
  Config cfg;
  cfg.limits.max_player_state_bytes = 8 * 1024;
  Harness h(cfg);
  int32_t number = 0;
  const ConnId a = h.joined("eu 1", "p", &number);
  h.in(a, op::create(h.first_id[a], "Player", false, blob(1000)));
  h.in(a, op::stream(h.first_id[a], blob(4000)));
  EXPECT_EQ(h.sink.refusals.size(), 0u);
  h.in(a, op::props(number, {{"big", Value(std::string(3500, 'v'))}}));
  EXPECT_EQ(refusals(h, Refusal::DataTooLarge), 1u);
  h.in(a, op::props(number, {{"small", Value(std::string(500, 'v'))}}));
  EXPECT_EQ(refusals(h, Refusal::DataTooLarge), 1u);
}

// ---------------------------------------------------------------- addresses

TEST(AddressBudget, OneAddressHoldsItsBudgetInAllRoomsAndOtherAddressesKeepTheirs) {
  Config cfg;
  cfg.limits.max_player_state_bytes = 96 * 1024;
  cfg.limits.max_address_state_bytes = 128 * 1024;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e9;
  cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e6;
  Harness h(cfg);
  const Bytes data = blob(1000);
  // Creates entities until refused; returns how many fitted.
  auto fill = [&](ConnId c, int32_t first) {
    const size_t before = refusals(h, Refusal::DataTooLarge);
    int32_t id = first;
    while (refusals(h, Refusal::DataTooLarge) == before && id < first + 500)
      h.in(c, op::create(id++, "Player", false, data));
    return static_cast<size_t>(id - 1 - first);
  };
  int32_t f1 = 0, f2 = 0, f3 = 0;
  const ConnId a1 = player_from(h, "10.0.0.1", "eu 1", &f1);
  const ConnId a2 = player_from(h, "10.0.0.1", "eu 2", &f2);
  const ConnId b = player_from(h, "10.0.0.2", "eu 2", &f3);
  const size_t share = fill(a1, f1);
  const size_t rest = fill(a2, f2);
  EXPECT_LT(rest, share / 2) << "the second connection of the address got a budget of its own";
  EXPECT_EQ(fill(b, f3), share) << "another address paid for the first";
  // Gone connections give their bytes back to their address.
  h.core.closed(a1, h.now);
  EXPECT_GT(fill(a2, f2 + 300), rest);
}

// ----------------------------------------------------------------- snapshots

TEST(Snapshots, JoiningAFullRoomOverAndOverIsRefusedUntilTheAllowanceRefills) {
  Config cfg;
  cfg.limits.max_room_state_bytes = 64 * 1024;
  cfg.limits.snapshot_bytes_per_second = 64 * 1024;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e9;
  cfg.limits.joins_per_second = cfg.limits.join_burst = 1e6;  // only the snapshot allowance limits these joins
  Harness h(cfg);
  const ConnId filler = h.joined("eu 1");
  for (int32_t id = h.first_id[filler]; refusals(h, Refusal::DataTooLarge) == 0 && id < h.first_id[filler] + 800; ++id)
    h.in(filler, op::create(id, "Player", false, blob(1000)));
  const ConnId hopper = h.connect();
  auto joins = [&] {
    size_t n = 0;
    for (int i = 0; i < 5; ++i) {
      h.in(hopper, op::join("eu 1"));
      if (of(h.take(hopper), ServerEvent::Joined).size() == 1) {
        ++n;
        h.in(hopper, op::leave());
      }
    }
    return n;
  };
  EXPECT_EQ(joins(), 2u) << "two full snapshots saved up";
  EXPECT_GT(refusals(h, Refusal::RateLimited), 0u);
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(joins(), 1u);
  // A new room's snapshot is only its creator: never refused, never left behind empty.
  h.in(hopper, op::join("eu 2"));
  EXPECT_EQ(of(h.take(hopper), ServerEvent::Joined).size(), 1u);
  EXPECT_EQ(h.core.region_stats().front().rooms, 2u);
  h.in(filler, op::ping());
  EXPECT_EQ(of(h.take(filler), ServerEvent::Pong).size(), 1u);
}

// ------------------------------------------------------------------- config

TEST(BudgetConfig, TheShippedFileHoldsTheDefaultsAndEveryBudgetIsReadable) {
  std::string error;
  const auto shipped = shipped_config();
  const arena::relay::Limits defaults;
  const auto& l = shipped.limits;
  EXPECT_EQ(l.max_fanout_bytes, defaults.max_fanout_bytes);
  EXPECT_DOUBLE_EQ(l.fanout_bytes_per_second, defaults.fanout_bytes_per_second);
  EXPECT_DOUBLE_EQ(l.fanout_burst_bytes, defaults.fanout_burst_bytes);
  EXPECT_EQ(l.max_room_state_bytes, defaults.max_room_state_bytes);
  EXPECT_EQ(l.max_player_state_bytes, defaults.max_player_state_bytes);
  EXPECT_EQ(l.max_room_pool_bytes, defaults.max_room_pool_bytes);
  EXPECT_EQ(l.max_address_state_bytes, defaults.max_address_state_bytes);
  EXPECT_DOUBLE_EQ(l.snapshot_bytes_per_second, defaults.snapshot_bytes_per_second);
  // With the defaults every player of a full room and the room pool have their shares within the room's bound.
  EXPECT_LE(defaults.max_players_per_room * defaults.max_player_state_bytes + defaults.max_room_pool_bytes,
            defaults.max_room_state_bytes);
  EXPECT_LE(defaults.max_room_state_bytes, defaults.send_queue_bytes / 2);
  EXPECT_LT(defaults.fanout_burst_bytes, static_cast<double>(defaults.send_queue_bytes) / 4);

  const auto cfg = arena::relay::parse_config(
      R"({"limits": {"max_fanout_bytes": 500000, "fanout_bytes_per_second": 600000, "fanout_burst_bytes": 700000,
          "max_room_state_bytes": 800000, "max_player_state_bytes": 90000, "max_room_pool_bytes": 100000,
          "max_address_state_bytes": 1100000, "snapshot_bytes_per_second": 120000}})",
      &error);
  ASSERT_TRUE(cfg) << error;
  EXPECT_EQ(cfg->limits.max_fanout_bytes, 500000u);
  EXPECT_DOUBLE_EQ(cfg->limits.fanout_bytes_per_second, 600000);
  EXPECT_DOUBLE_EQ(cfg->limits.fanout_burst_bytes, 700000);
  EXPECT_EQ(cfg->limits.max_room_state_bytes, 800000u);
  EXPECT_EQ(cfg->limits.max_player_state_bytes, 90000u);
  EXPECT_EQ(cfg->limits.max_room_pool_bytes, 100000u);
  EXPECT_EQ(cfg->limits.max_address_state_bytes, 1100000u);
  EXPECT_DOUBLE_EQ(cfg->limits.snapshot_bytes_per_second, 120000);
  EXPECT_FALSE(arena::relay::parse_config(R"({"limits": {"max_room_state_bytes": 10}})", &error));
}

}  // namespace
}  // namespace relay_test

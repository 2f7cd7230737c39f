// The lobby's rules under abuse: names every client can show, rooms the relay
// sizes, room lists that do not multiply join traffic, network ids that do not
// run out, and transfers only by the taker or the controller.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"
#include "relay/core/names.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;
using arena::relay::Config;
using plat::net::Value;

std::vector<Refusal> refusals_in(const std::vector<Ev>& evs) {
  std::vector<Refusal> out;
  for (const auto& e : of(evs, ServerEvent::Refused)) out.push_back(e.reason);
  return out;
}

// ------------------------------------------------------------------ names

struct NameCase {
  const char* what;
  std::string text;
  Refusal as_nickname;  // limit 32 bytes
  Refusal as_room;      // limit 64 bytes
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

const NameCase kNames[] = {
    {"plain", "gust417", Refusal::None, Refusal::None},
    {"two byte letters", "Zo\xC3\xAB \xC3\xA9t\xC3\xA9", Refusal::None, Refusal::None},
    {"three byte letters", "\xE5\x8C\x97\xE4\xBA\xAC", Refusal::None, Refusal::None},
    {"four byte emoji", "\xF0\x9F\x98\x80 go", Refusal::None, Refusal::None},
    {"no break space is no control",
     "a\xC2\xA0"
     "b",
     Refusal::None, Refusal::None},
    {"last code point", "\xF4\x8F\xBF\xBF", Refusal::None, Refusal::None},
    {"NUL inside", std::string("ab\0cd", 5), Refusal::Malformed, Refusal::Malformed},
    {"newline", "eu\n1", Refusal::Malformed, Refusal::Malformed},
    {"tab", "a\tb", Refusal::Malformed, Refusal::Malformed},
    {"escape sequence", "\x1B[31mred", Refusal::Malformed, Refusal::Malformed},
    {"DEL", "a\x7F", Refusal::Malformed, Refusal::Malformed},
    {"C1 next line",
     "a\xC2\x85"
     "b",
     Refusal::Malformed, Refusal::Malformed},
    {"C1 last", "\xC2\x9F", Refusal::Malformed, Refusal::Malformed},
    {"lone continuation byte", "a\x80", Refusal::Malformed, Refusal::Malformed},
    {"overlong slash", "\xC0\xAF", Refusal::Malformed, Refusal::Malformed},
    {"overlong three bytes", "\xE0\x80\xAF", Refusal::Malformed, Refusal::Malformed},
    {"overlong NUL", "\xC0\x80", Refusal::Malformed, Refusal::Malformed},
    {"surrogate", "\xED\xA0\x80", Refusal::Malformed, Refusal::Malformed},
    {"beyond the last code point", "\xF4\x90\x80\x80", Refusal::Malformed, Refusal::Malformed},
    {"byte F5", "\xF5\x80\x80\x80", Refusal::Malformed, Refusal::Malformed},
    {"byte FF", "a\xFF", Refusal::Malformed, Refusal::Malformed},
    {"cut inside a character", "ab\xE2\x82", Refusal::Malformed, Refusal::Malformed},
    {"cut inside a four byte character", "\xF0\x9F\x98", Refusal::Malformed, Refusal::Malformed},
    {"continuation missing mid text",
     "\xE2\x82"
     "a",
     Refusal::Malformed, Refusal::Malformed},
    {"exactly the nickname limit", std::string(32, 'n'), Refusal::None, Refusal::None},
    {"one byte over the nickname limit", std::string(33, 'n'), Refusal::NameTooLong, Refusal::None},
    {"a letter across the nickname limit", std::string(31, 'n') + "\xC3\xA9", Refusal::NameTooLong, Refusal::None},
    {"sixteen two byte letters",
     [] {
       std::string s;
       for (int i = 0; i < 16; ++i) s += "\xC3\xA9";
       return s;
     }(),
     Refusal::None, Refusal::None},
    {"one byte over the room limit", std::string(65, 'r'), Refusal::NameTooLong, Refusal::NameTooLong},
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, OnlyPrintableUtf8WithinItsBytesIsTaken) {
  const auto& tc = GetParam();
  EXPECT_EQ(arena::relay::check_name(tc.text, 32), tc.as_nickname);
  EXPECT_EQ(arena::relay::check_name(tc.text, 64), tc.as_room);

  // Over the relay: a refused nickname is told to its sender alone and counted;
  // a refused room name never reaches anyone's room list.
  Harness h;
  const ConnId watcher = h.connect();
  const ConnId p = h.connect();
  h.drain();
  const uint64_t before = h.core.stats().refused(Refusal::Malformed) + h.core.stats().refused(Refusal::NameTooLong);
  h.in(p, op::nickname(tc.text));
  const auto after_nick = h.take(p);
  if (tc.as_nickname == Refusal::None)
    EXPECT_TRUE(refusals_in(after_nick).empty());
  else
    EXPECT_EQ(refusals_in(after_nick), std::vector<Refusal>{tc.as_nickname});

  h.in(p, op::join(tc.text));
  const auto after_join = h.take(p);
  const auto failed = of(after_join, ServerEvent::JoinFailed);
  h.advance(1s);
  const auto lists = of(h.take(watcher), ServerEvent::RoomList);
  if (tc.as_room == Refusal::None) {
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(of(after_join, ServerEvent::Joined).size(), 1u);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].rooms, (std::vector<std::pair<std::string, int>>{{tc.text, 1}}));
  } else {
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].reason, tc.as_room);
    EXPECT_TRUE(of(after_join, ServerEvent::Joined).empty());
    EXPECT_TRUE(lists.empty()) << "a refused room reached the lobby";
  }
  const uint64_t refused = (tc.as_nickname != Refusal::None) + (tc.as_room != Refusal::None);
  EXPECT_EQ(h.core.stats().refused(Refusal::Malformed) + h.core.stats().refused(Refusal::NameTooLong),
            before + refused);
}

INSTANTIATE_TEST_SUITE_P(Lobby, NameTest, ::testing::ValuesIn(kNames), CaseName());

// -------------------------------------------------------------- room size

struct SizeCase {
  const char* what;
  size_t relay_max;  // max_players_per_room
  uint8_t asked;     // JoinRoom's max_players from the room's creator
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

const SizeCase kSizes[] = {
    {"creator asks for one", 12, 1},
    {"creator asks for three", 12, 3},
    {"creator asks for the game size", 12, 12},
    {"creator asks for more than the relay allows", 12, 200},
    {"creator asks for none", 12, 0},
    {"relay configured smaller", 5, 3},
};

class RoomSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RoomSizeTest, TheRelaySizesEveryRoomWhateverItsCreatorAsks) {
  const auto& tc = GetParam();
  Config config;
  config.limits.max_players_per_room = tc.relay_max;
  Harness h(config);
  const ConnId creator = h.connect();
  h.in(creator, op::join("eu 3", tc.asked));
  const auto joined = of(h.take(creator), ServerEvent::Joined);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].count, static_cast<int>(tc.relay_max));
  for (size_t i = 1; i < tc.relay_max; ++i) {
    const ConnId p = h.connect();
    h.in(p, op::join("eu 3", 12));
    ASSERT_EQ(of(h.take(p), ServerEvent::Joined).size(), 1u) << "player " << i + 1 << " locked out";
  }
  const ConnId late = h.connect();
  h.in(late, op::join("eu 3", 12));
  const auto failed = of(h.take(late), ServerEvent::JoinFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, Refusal::RoomFull);
}

INSTANTIATE_TEST_SUITE_P(Lobby, RoomSizeTest, ::testing::ValuesIn(kSizes), CaseName());

// -------------------------------------------------------------- room lists

// 100 lobby clients watch while 60 players join rooms and 40 of them leave again,
// all within one second: each watcher gets at most one list a second, and the
// last one it gets is the lobby as it is.
TEST(LobbyLists, ChangesCoalesceToOneListPerClientPerSecondAndTheLastIsRight) {
  Harness h;
  std::vector<ConnId> watchers;
  for (int i = 0; i < 100; ++i) watchers.push_back(h.connect());
  std::map<ConnId, std::vector<std::pair<TimePoint, Ev>>> seen;
  auto collect = [&] {
    for (ConnId w : watchers)
      for (auto& e : of(h.take(w), ServerEvent::RoomList)) seen[w].emplace_back(h.now, e);
  };
  collect();  // the list on entering goes at once
  for (ConnId w : watchers) ASSERT_EQ(seen[w].size(), 1u);

  std::vector<ConnId> players;
  for (int i = 0; i < 60; ++i) {
    players.push_back(h.connect());
    h.in(players.back(), op::join("eu " + std::to_string(i % 6)));
    ASSERT_EQ(of(h.take(players.back()), ServerEvent::Joined).size(), 1u);
    if (i % 6 == 5) h.advance(100ms), collect();
  }
  for (int i = 0; i < 40; ++i) {
    h.in(players[i], op::leave());
    // A player back in the lobby has the list at once, in the answer to its leave.
    EXPECT_EQ(of(h.take(players[i]), ServerEvent::RoomList).size(), 1u);
    if (i % 10 == 9) h.advance(100ms), collect();
  }
  for (int i = 0; i < 30; ++i) h.advance(100ms), collect();

  std::map<std::string, int> expected;
  for (int i = 40; i < 60; ++i) ++expected["eu " + std::to_string(i % 6)];
  const std::vector<std::pair<std::string, int>> want(expected.begin(), expected.end());
  for (ConnId w : watchers) {
    const auto& lists = seen[w];
    ASSERT_GE(lists.size(), 2u);
    for (size_t i = 1; i < lists.size(); ++i)
      EXPECT_GE(lists[i].first - lists[i - 1].first, 1s) << "watcher " << w << " got lists " << i - 1 << " and " << i;
    EXPECT_EQ(lists.back().second.rooms, want);
    EXPECT_LE(lists.size(), 3u);  // entering, then at most two during the 1.4 s of changes
  }
}

// ------------------------------------------------------------------ joins

TEST(LobbyJoins, AConnectionJoinsAtItsAllowanceAndTheRestAreRefused) {
  Harness h;
  const ConnId p = h.connect();
  h.drain();
  auto join_and_leave = [&] {
    h.in(p, op::join("eu 8"));
    const auto evs = h.take(p);
    if (!of(evs, ServerEvent::Joined).empty()) {
      h.in(p, op::leave());
      h.take(p);
      return Refusal::None;
    }
    const auto failed = of(evs, ServerEvent::JoinFailed);
    return failed.empty() ? Refusal::Malformed : failed[0].reason;
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(join_and_leave(), Refusal::None) << "join " << i << " within the burst";
  EXPECT_EQ(join_and_leave(), Refusal::RateLimited);
  EXPECT_EQ(h.core.stats().refused(Refusal::RateLimited), 1u);
  h.advance(1s);
  EXPECT_EQ(join_and_leave(), Refusal::None) << "the allowance refills at one join a second";
  EXPECT_EQ(join_and_leave(), Refusal::RateLimited);
}

// -------------------------------------------------------------------- ids

// An hour of one player joining and leaving a room another player keeps: the
// room's ids never run out, a block is never granted while an id of it is live
// or named by a live entity's data, and a newcomer still gets ids and creates.
TEST(LobbyIds, JoinAndLeaveLoopsNeverExhaustARoomInUse) {
  Config config;
  config.limits.id_block = 1'000'000;  // 2147 blocks in the room, so a leak shows within the hour
  Harness h(config);
  int32_t nv = 0;
  const ConnId keeper = h.joined("eu 9", "keep", &nv);
  const int32_t keeper_first = h.first_id[keeper];
  int32_t keeper_next = keeper_first;
  const int32_t commander = keeper_next++;
  h.in(keeper, op::create(commander, "Player"));
  std::set<int32_t> live{commander};  // the keeper's live entities
  std::set<int32_t> named;            // ids named by the data of live entities
  std::vector<int32_t> monsters;
  std::set<int32_t> blocks_granted;
  int32_t building = 0, building_names = 0;

  const ConnId visitor = h.connect();
  for (int i = 0; i < 3600; ++i) {
    h.advance(1s);
    h.drain();
    h.in(visitor, op::join("eu 9"));
    const auto blocks = of(h.take(visitor), ServerEvent::IdBlock);
    ASSERT_EQ(blocks.size(), 1u) << "no ids for the visitor after " << i << " s";
    const int32_t first = blocks[0].id, end = first + blocks[0].count;
    blocks_granted.insert(first);
    EXPECT_FALSE(keeper_first >= first && keeper_first < end) << "the keeper's own block granted again";
    for (int32_t id : live) EXPECT_FALSE(id >= first && id < end) << "live id " << id << " granted again at " << i;
    for (int32_t id : named) EXPECT_FALSE(id >= first && id < end) << "named id " << id << " granted again at " << i;
    h.in(visitor, op::create(first, "Player"));
    EXPECT_TRUE(refusals_in(h.take(visitor)).empty());
    // Now and then the keeper builds one thing that names the visitor's commander, and
    // keeps it for ten minutes; and the room's monsters come and go.
    if (i % 600 == 10) {
      if (building) h.in(keeper, op::destroy(building)), live.erase(building), named.erase(building_names);
      building = keeper_next++;
      building_names = first;
      h.in(keeper, op::create(building, "Home/Fram", false, values({Value(first)})));
      live.insert(building);
      named.insert(first);
    }
    if (i % 20 == 0) {
      const int32_t m = keeper_next++;
      h.in(keeper, op::create(m, "mon01", true));
      live.insert(m);
      monsters.push_back(m);
      if (monsters.size() > 5) {
        h.in(keeper, op::destroy(monsters.front()));
        live.erase(monsters.front());
        monsters.erase(monsters.begin());
      }
    }
    EXPECT_TRUE(refusals_in(h.take(keeper)).empty());
    h.in(keeper, op::ping());
    h.in(visitor, op::leave());
  }
  // The space a room uses follows what it holds, not how long it has been in use.
  EXPECT_LT(blocks_granted.size(), 400u);

  int32_t nn = 0;
  const ConnId newcomer = h.joined("eu 9", "new", &nn);
  ASSERT_TRUE(h.first_id.count(newcomer)) << "a newcomer got no ids";
  h.drain();
  h.in(newcomer, op::create(h.first_id[newcomer], "Player"));
  EXPECT_TRUE(refusals_in(h.take(newcomer)).empty());
  EXPECT_EQ(of(h.take(keeper), ServerEvent::Created).size(), 1u);
}

// A block nobody holds comes back to its room only after the reuse delay, and
// never while an entity created with one of its ids lives on after its player left.
TEST(LobbyIds, ABlockComesBackAfterTheDelayAndOnceItsLastEntityIsGone) {
  Config config;
  config.limits.id_reuse_delay = 10s;
  Harness h(config);
  const ConnId master = h.joined("eu 9", "m");
  const ConnId keeper = h.joined("eu 9", "k");
  const int32_t b1 = h.first_id[master];
  h.in(master, op::create(b1, "mon01", true));  // a room entity: it stays when its creator leaves
  h.core.closed(master, h.now);
  h.drain();
  auto visit = [&](bool stay = false) {
    h.in(keeper, op::ping());  // the keeper stays within its idle timeout
    const ConnId v = h.joined("eu 9", "v");
    if (!stay) h.in(v, op::leave());
    h.drain();
    return h.first_id[v];
  };

  h.advance(1s);
  const int32_t b3 = visit();
  EXPECT_NE(b3, b1);
  h.advance(11s);
  EXPECT_EQ(visit(), b3) << "a block that waited its delay is the first to come back";
  h.in(keeper, op::destroy(b1));  // the new master destroys the room entity
  EXPECT_TRUE(refusals_in(h.take(keeper)).empty());
  h.advance(1s);
  const int32_t b4 = visit();
  EXPECT_NE(b4, b1) << "granted again before its delay";
  EXPECT_NE(b4, b3) << "granted again before its delay";
  h.advance(10s);
  EXPECT_EQ(visit(true), b3);
  EXPECT_EQ(visit(true), b1) << "the room entity's block did not come back once it was gone";
}

// A player that moves on to the block granted ahead leaves its first block to the
// entities created while it was in use; the block comes back once they are all gone.
TEST(LobbyIds, ABlockLeftForTheNextStaysWithItsEntities) {
  Config config;
  config.limits.id_block = 16;
  config.limits.id_reuse_delay = 10s;
  Harness h(config);
  const ConnId keeper = h.joined("eu 9", "k");
  const ConnId p = h.joined("eu 9", "p");
  const int32_t first = h.first_id[p];
  for (int32_t id = first; id < first + 8; ++id) h.in(p, op::create(id, "Player"));
  h.drain();
  h.in(p, op::more_ids());
  const auto ahead = of(h.take(p), ServerEvent::IdBlock);
  ASSERT_EQ(ahead.size(), 1u);
  h.in(p, op::create(ahead[0].id, "Player"));  // from now on P creates from the block ahead
  EXPECT_TRUE(refusals_in(h.take(p)).empty());
  auto pass = [&](std::chrono::seconds dt) {
    h.in(keeper, op::ping());
    h.in(p, op::ping());
    h.advance(dt);
  };
  auto visit = [&](bool stay = false) {
    const ConnId v = h.joined("eu 9", "v");
    if (!stay) h.in(v, op::leave());
    h.drain();
    return h.first_id[v];
  };
  pass(11s);
  const int32_t other = visit();
  EXPECT_NE(other, first) << "a block was granted again while eight of its entities live";
  for (int32_t id = first; id < first + 8; ++id) h.in(p, op::destroy(id));
  EXPECT_TRUE(refusals_in(h.take(p)).empty());
  pass(11s);
  EXPECT_EQ(visit(true), other);
  // The entity from the block ahead was created while the first block was P's: its data may name them.
  EXPECT_NE(visit(true), first) << "granted again while an entity that may name its ids lives";
  h.in(p, op::destroy(ahead[0].id));
  EXPECT_TRUE(refusals_in(h.take(p)).empty());
  pass(11s);
  EXPECT_EQ(visit(true), first) << "the block did not come back once its entities were gone";
}

// -------------------------------------------------------------- transfers

// A (master, 1) holds its commander, a monster and a node of the room; B (2)
// its building; C (3) nothing.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = h.joined("eu 1", "ann");
    b = h.joined("eu 1", "bob");
    c = h.joined("eu 1", "cid");
    monster = h.first_id[a] + 1;
    node = h.first_id[a] + 2;
    building = h.first_id[b];
    h.in(a, frame([&](wire::FrameWriter& w) {
           op::add_create(w, h.first_id[a], "Player");
           op::add_create(w, monster, "mon01", true);
           op::add_create(w, node, "Wood", true);
         }));
    h.in(b, op::create(building, "Home/Fram"));
    h.drain();
  }
  ConnId conn(char who) const { return who == 'a' ? a : who == 'b' ? b : c; }

  Harness h;
  ConnId a = 0, b = 0, c = 0;
  int32_t monster = 0, node = 0, building = 0;
};

struct TransferCase {
  const char* what;
  const char* before;  // transfers applied first, each "<sender><entity><owner>" (entity m, n or b)
  char sender;
  char entity;
  int32_t owner;
  Refusal refusal;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

const TransferCase kTransfers[] = {
    {"a player takes a room monster for itself", "", 'c', 'm', 3, Refusal::NotController},
    {"the master gives a room monster away", "", 'a', 'm', 2, Refusal::None},
    {"a third player gives a room monster to another", "", 'c', 'm', 2, Refusal::NotController},
    {"a third player gives a monster back to the master", "", 'b', 'm', 1, Refusal::NotController},
    {"an owner gives its building away", "", 'b', 'b', 3, Refusal::None},
    {"a player takes over another's building", "", 'a', 'b', 1, Refusal::NotController},
    {"a third player gives another's building away", "", 'c', 'b', 1, Refusal::NotController},
    {"the master gives on a node it handed to a player", "an2", 'a', 'n', 3, Refusal::NotController},
    {"the holder of a node gives it on", "an2", 'b', 'n', 3, Refusal::None},
    {"the new holder of a building gives it back", "bb3", 'c', 'b', 2, Refusal::None},
    {"the creator takes back a building another now holds", "bb3", 'b', 'b', 2, Refusal::NotController},
    {"the creator gives away a building another now holds", "bb3", 'b', 'b', 1, Refusal::NotController},
};

class TransferRuleTest : public TransferTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferRuleTest, HonouredOnlyFromTheController) {
  const auto& tc = GetParam();
  auto id_of = [&](char e) { return e == 'm' ? monster : e == 'n' ? node : building; };
  for (const char* p = tc.before; *p; p += 3) {
    h.in(conn(p[0]), op::transfer(id_of(p[1]), p[2] - '0'));
    ASSERT_TRUE(refusals_in(h.take(conn(p[0]))).empty()) << "set-up transfer " << p;
  }
  h.drain();
  const uint64_t before = h.core.stats().refused(Refusal::NotController);
  h.in(conn(tc.sender), op::transfer(id_of(tc.entity), tc.owner));
  const auto to_sender = h.take(conn(tc.sender));
  for (char other : {'a', 'b', 'c'}) {
    if (other == tc.sender) continue;
    const auto changes = of(h.take(conn(other)), ServerEvent::OwnerChanged);
    if (tc.refusal == Refusal::None) {
      ASSERT_EQ(changes.size(), 1u) << other;
      EXPECT_EQ(changes[0].other, tc.owner);
    } else {
      EXPECT_TRUE(changes.empty()) << "a refused transfer reached " << other;
    }
  }
  if (tc.refusal == Refusal::None) {
    EXPECT_TRUE(refusals_in(to_sender).empty());
  } else {
    EXPECT_EQ(refusals_in(to_sender), std::vector<Refusal>{tc.refusal});
    EXPECT_EQ(h.core.stats().refused(Refusal::NotController), before + 1);
    EXPECT_TRUE(of(to_sender, ServerEvent::OwnerChanged).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lobby, TransferRuleTest, ::testing::ValuesIn(kTransfers), CaseName());

// ------------------------------------------------------------------ config

TEST(LobbyConfig, TheLobbyLimitsAreReadFromTheConfigAndShippedAtTheirDefaults) {
  std::string error;
  const auto cfg = arena::relay::parse_config(
      R"({"limits": {"id_reuse_delay_ms": 5000, "joins_per_second": 0.5, "join_burst": 2, "room_list_interval_ms": 2500}})",
      &error);
  ASSERT_TRUE(cfg) << error;
  EXPECT_EQ(cfg->limits.id_reuse_delay, 5000ms);
  EXPECT_EQ(cfg->limits.joins_per_second, 0.5);
  EXPECT_EQ(cfg->limits.join_burst, 2);
  EXPECT_EQ(cfg->limits.room_list_interval, 2500ms);
  for (const char* bad : {R"({"limits": {"joins_per_second": 0}})", R"({"limits": {"join_burst": 0.5}})",
                          R"({"limits": {"room_list_interval_ms": 0}})", R"({"limits": {"id_reuse_delay_ms": 1.5}})"})
    EXPECT_FALSE(arena::relay::parse_config(bad, &error)) << bad;

  const auto shipped = shipped_config();
  const arena::relay::Limits defaults;
  EXPECT_EQ(shipped.limits.id_reuse_delay, defaults.id_reuse_delay);
  EXPECT_EQ(shipped.limits.joins_per_second, defaults.joins_per_second);
  EXPECT_EQ(shipped.limits.join_burst, defaults.join_burst);
  EXPECT_EQ(shipped.limits.room_list_interval, defaults.room_list_interval);
  EXPECT_EQ(shipped.limits.max_players_per_room, defaults.max_players_per_room);
}

}  // namespace
}  // namespace relay_test

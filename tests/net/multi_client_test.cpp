// Several clients on the in-process relay, stepped together.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/local_room.h"

namespace net_test {

using namespace testsupport::bots;
using namespace std::chrono_literals;
namespace {

TEST(Lobby, ConnectEntersTheLobbyAndJoinCreatesTheRoomOnce) {
  BotRoom w;
  Bot& a = w.add();
  EXPECT_EQ(std::string(a.client.state_name()), "Disconnected");
  ASSERT_TRUE(a.client.connect("eu", "1.0"));
  w.settle(2);
  EXPECT_EQ(std::string(a.client.state_name()), "JoinedLobby");
  EXPECT_TRUE(a.saw("connected") && a.saw("lobby") && a.saw("rooms"));
  a.client.join_or_create("eu 1");
  w.settle(2);
  EXPECT_TRUE(a.client.in_room());
  EXPECT_TRUE(a.saw("created"));
  EXPECT_TRUE(a.client.is_master());

  Bot& watcher = w.add();
  watcher.client.connect("eu", "1.0");
  w.settle(3);
  ASSERT_EQ(watcher.client.room_list().size(), 1u);
  EXPECT_EQ(watcher.client.room_list()[0].name, "eu 1");
  EXPECT_EQ(watcher.client.room_list()[0].players, 1);

  watcher.client.set_nickname("gust417");
  watcher.client.join_or_create("eu 1");
  w.settle(3);
  EXPECT_TRUE(watcher.saw("joined"));
  EXPECT_FALSE(watcher.saw("created"));
  EXPECT_FALSE(watcher.client.is_master());
  ASSERT_EQ(watcher.client.players().size(), 2u);
  EXPECT_EQ(watcher.client.local_player()->nickname, "gust417");
  EXPECT_TRUE(a.saw("entered 2"));
  EXPECT_EQ(a.client.player(2)->nickname, "gust417");
  EXPECT_EQ(a.client.next_player(1), 2);
  EXPECT_EQ(a.client.next_player(2), 1);
}

TEST(Lobby, ThirteenthPlayerIsRefusedAndStaysInTheLobby) {
  BotRoom w;
  for (int i = 0; i < 12; ++i) w.joined("eu 5");
  Bot& late = w.add();
  late.client.connect("eu", "1.0");
  w.settle(3);
  late.client.join_or_create("eu 5");
  w.settle(3);
  EXPECT_TRUE(late.saw("join failed eu 5 RoomFull"));
  EXPECT_EQ(late.client.state(), State::JoinedLobby);
  EXPECT_FALSE(late.saw("joined"));
  late.client.join_or_create("eu 6");
  w.settle(3);
  EXPECT_TRUE(late.client.in_room());
}

TEST(Room, LateJoinerGetsEveryEntityWithItsDataPropertiesAndCurrentState) {
  BotRoom w;
  Bot& a = w.joined();
  a.client.set_properties({{"color", Value(3)}, {"score", Value(0)}});
  const NetId commander = a.client.create("Player", {10, -4, 0}, 0, {});
  const NetId monster = a.client.create("mon01", {5, 5, 0}, 0, {Value(7), Value(120)}, {true, true});
  a.state[commander] = {Value(100.0f), Value("0,1;2,3")};
  a.state[monster] = {Value(55.0f)};  // streamed only on change: once
  w.settle(5);

  Bot& b = w.joined();
  // Properties came with the join, ahead of every creation record.
  const Player* pa = b.client.player(a.me());
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pa->property("color"), Value(3));
  const auto newc = std::find(b.lines.begin(), b.lines.end(), "new Player " + std::to_string(commander));
  const auto newm = std::find(b.lines.begin(), b.lines.end(), "new mon01 " + std::to_string(monster));
  ASSERT_NE(newc, b.lines.end());
  ASSERT_NE(newm, b.lines.end());
  EXPECT_LT(newc, newm) << "entities arrived out of creation order";
  const Entity* m = b.client.find(monster);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data, (ValueList{Value(7), Value(120)}));
  EXPECT_EQ(m->creator, kRoom);
  EXPECT_EQ(m->position, (plat::Vec3{5, 5, 0}));
  // Both states, the one sent only on change included, within a stream period of joining.
  EXPECT_EQ(b.read[monster], ValueList{Value(55.0f)});
  EXPECT_EQ(b.read[commander], (ValueList{Value(100.0f), Value("0,1;2,3")}));
}

TEST(Room, CreatorsCopyExistsBeforeCreateReturnsAndIdsAreNeverReused) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  std::vector<NetId> ids;
  for (int i = 0; i < 700; ++i) {  // past half a block: more ids are asked for on the way
    const NetId id = (i % 2 ? a : b).client.create("Hero/Hero0", {}, 0, {Value(1), Value(i)});
    ASSERT_NE(id, kNoId);
    ASSERT_NE((i % 2 ? a : b).client.find(id), nullptr);
    ASSERT_TRUE((i % 2 ? a : b).saw("new Hero/Hero0 " + std::to_string(id)));
    ids.push_back(id);
    if (i % 50 == 0) w.step();
  }
  w.settle(3);
  for (int i = 0; i < 700; ++i) (i % 2 ? a : b).client.destroy(ids[i]);
  for (int i = 0; i < 700; ++i) ids.push_back((i % 2 ? a : b).client.create("Hero/Hero0", {}, 0, {}));
  w.settle(3);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id was used twice";
  EXPECT_EQ(a.client.entities().size(), 700u);
  EXPECT_EQ(b.client.entities().size(), 700u);
  EXPECT_EQ(a.count("refused Create BadId"), 0u);
}

TEST(Room, MessageToAllRunsAtOnceAndViaServerWhenItComesBack) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId building = a.client.create("Home/Fram", {}, 0, {});
  w.settle(2);
  const std::string from_a = " " + std::to_string(building) + " from " + std::to_string(a.me());
  a.client.send(building, "SAMM", Target::All, {Value(90.0f)});
  EXPECT_TRUE(a.saw("msg SAMM" + from_a)) << "a message to all did not run on the sender at once";
  a.client.send(building, "Del", Target::AllViaServer, {});
  EXPECT_FALSE(a.saw("msg Del" + from_a)) << "a message via the server ran before it came back";
  w.settle(2);
  EXPECT_EQ(a.count("msg Del" + from_a), 1u);
  EXPECT_EQ(a.count("msg SAMM" + from_a), 1u) << "the sender ran its message to all twice";
  EXPECT_TRUE(b.saw("msg SAMM" + from_a));
  EXPECT_TRUE(b.saw("msg Del" + from_a));
}

TEST(Room, MessageForAMissingEntityIsDroppedThere) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId building = b.client.create("Home/Fram", {}, 0, {});
  w.settle(2);
  // In one step: A sends to the building, then B destroys it. On B the entity
  // is already gone when A's message arrives.
  a.client.send(building, "Del", Target::All, {});
  w.step();
  b.client.destroy(building);
  w.settle(3);
  EXPECT_EQ(b.client.dropped_messages(), 1u);
  EXPECT_FALSE(b.saw("msg Del " + std::to_string(building) + " from " + std::to_string(a.me())));
  EXPECT_EQ(a.client.find(building), nullptr);
  EXPECT_TRUE(a.saw("destroy " + std::to_string(building)));
}

// Only the controller hands an entity over. Two players that name themselves takers are refused,
// and what each applied at once is undone; the controller's own hand-overs count in relay order.
TEST(Room, TakersNamingThemselvesAreRefusedAndTheControllersHandOversCountInRelayOrder) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId monster = a.client.create("mon01", {}, 0, {Value(1), Value(30)}, {true, false});
  w.settle(2);
  b.client.transfer(monster, b.me());
  c.client.transfer(monster, c.me());
  EXPECT_TRUE(b.client.controls(monster)) << "a transfer did not take effect on the transferring client at once";
  w.settle(3);
  EXPECT_TRUE(b.saw("refused Transfer NotController"));
  EXPECT_TRUE(c.saw("refused Transfer NotController"));
  for (Bot* bot : {&a, &b, &c}) EXPECT_EQ(bot->client.find(monster)->owner, plat::net::kRoom);
  EXPECT_TRUE(a.client.controls(monster));
  EXPECT_FALSE(b.client.controls(monster));
  // The master hands it to B, and B on to C: everyone ends with C.
  a.client.transfer(monster, b.me());
  w.settle(3);
  b.client.transfer(monster, c.me());
  w.settle(3);
  for (Bot* bot : {&a, &b, &c}) EXPECT_EQ(bot->client.find(monster)->owner, c.me());
  // Only C's stream is accepted now; everyone reads it.
  c.state[monster] = {Value(12.0f)};
  b.state[monster] = {Value(99.0f)};
  w.settle(4);
  EXPECT_EQ(a.read[monster], ValueList{Value(12.0f)});
  EXPECT_EQ(b.read[monster], ValueList{Value(12.0f)});
}

// The clean-up of a player whose commander died (destroy_created) or who left.
class CleanUp : public ::testing::TestWithParam<bool> {};

TEST_P(CleanUp, CreatedEntitiesGoEverywhereAndHeldOnesReturn) {
  const bool by_leaving = GetParam();
  BotRoom w;
  Bot& a = w.joined();  // master
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId monster = a.client.create("mon01", {}, 0, {Value(2), Value(50)}, {true, false});
  const NetId commander = b.client.create("Player", {}, 0, {});
  const NetId hero = b.client.create("Hero/Hero0", {}, 0, {Value(commander), Value(4)});
  const NetId building = b.client.create("Home/Fram", {}, 0, {Value(commander)});
  w.settle(2);
  c.client.transfer(building, c.me());  // C's hero touched B's building
  b.client.transfer(monster, b.me());   // B's hero touched the monster
  w.settle(3);

  if (by_leaving)
    b.client.leave_room();
  else
    b.client.destroy_created();
  w.settle(3);

  for (Bot* bot : {&a, &c, &b}) {
    if (by_leaving && bot == &b) continue;
    for (NetId id : {commander, hero, building}) EXPECT_EQ(bot->client.find(id), nullptr) << id;
    ASSERT_NE(bot->client.find(monster), nullptr);
    EXPECT_EQ(bot->client.find(monster)->owner, kRoom);
  }
  EXPECT_TRUE(a.client.controls(monster)) << "the master did not take the returned monster back";
  // Heroes go before the commander they belong to.
  const auto hero_gone = std::find(c.lines.begin(), c.lines.end(), "destroy " + std::to_string(hero));
  const auto commander_gone = std::find(c.lines.begin(), c.lines.end(), "destroy " + std::to_string(commander));
  EXPECT_LT(hero_gone, commander_gone);
  if (!by_leaving) { EXPECT_TRUE(b.client.in_room()) << "the player stays in the room without a commander"; }
}

INSTANTIATE_TEST_SUITE_P(Room, CleanUp, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Leave") : std::string("DestroyCreated"); });

TEST(Room, MasterLeavingHandsTheRoomToTheNextPlayer) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId node = a.client.create("Wood", {}, 0, {}, {true, false});
  w.settle(2);
  a.client.leave_room();
  w.settle(3);
  for (Bot* bot : {&b, &c}) EXPECT_TRUE(bot->saw("master " + std::to_string(b.me())));
  EXPECT_TRUE(b.client.is_master());
  EXPECT_TRUE(b.client.controls(node));
  EXPECT_FALSE(c.client.controls(node));
  b.state[node] = {Value(80.0f)};
  w.settle(3);
  EXPECT_EQ(c.read[node], ValueList{Value(80.0f)});
  EXPECT_TRUE(a.saw("left"));
  EXPECT_EQ(a.client.state(), State::JoinedLobby);
}

TEST(Room, MasterHandOverIsHonouredOnlyFromTheMaster) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  Bot& c = w.joined();
  // Every paused client asks for the player after itself; only the master's request counts.
  c.client.request_master(c.client.next_player(c.me()));
  w.settle(2);
  EXPECT_TRUE(c.saw("refused SetMaster NotMaster"));
  EXPECT_TRUE(a.client.is_master());
  a.client.request_master(a.client.next_player(a.me()));
  w.settle(2);
  for (Bot* bot : {&a, &b, &c}) EXPECT_EQ(bot->client.master(), b.me());
}

TEST(Room, PropertiesApplyAtOnceAndReachTheOthers) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_properties({{"color", Value(4)}});
  EXPECT_EQ(a.client.local_player()->property("color"), Value(4));
  w.settle(2);
  EXPECT_EQ(b.client.player(a.me())->property("color"), Value(4));
  EXPECT_TRUE(b.saw("prop " + std::to_string(a.me()) + " color"));
  a.client.set_properties({{"color", Value()}});
  w.settle(2);
  EXPECT_TRUE(b.client.player(a.me())->property("color").is_null());
}

TEST(Scenes, EventsWaitDuringASynchronizedLoadAndTheMastersSceneSpreads) {
  BotRoom w;
  Bot& a = w.add();
  Bot& b = w.add();
  for (Bot* bot : {&a, &b}) {
    bot->client.set_sync_scene_loading(true);
    bot->on_joined = [bot] { bot->client.load_scene("room_game"); };
  }
  a.client.connect("eu", "1.0");
  w.settle(2);
  a.client.join_or_create("eu 1");
  w.settle(2);
  EXPECT_TRUE(a.saw("load room_game"));
  a.client.scene_loaded();
  const NetId commander = a.client.create("Player", {}, 0, {});
  w.settle(2);

  b.client.connect("eu", "1.0");
  w.settle(2);
  b.client.join_or_create("eu 1");
  w.settle(3);
  EXPECT_EQ(b.count("load room_game"), 1u) << "the joiner loaded the scene twice";
  EXPECT_TRUE(b.client.loading_scene());
  EXPECT_FALSE(b.saw("new Player " + std::to_string(commander))) << "an entity arrived during the scene load";
  b.client.scene_loaded();
  w.step();
  EXPECT_TRUE(b.saw("new Player " + std::to_string(commander)));

  // The master moves the room on; B follows without asking.
  a.client.load_scene("room_end");
  a.client.scene_loaded();
  w.settle(3);
  EXPECT_TRUE(b.saw("load room_end"));
}

// Many events wait during a load (more than arrive in a usual frame, over several frames, behind
// the ones that arrived with the join) and all come afterwards, in the order the relay sent them.
TEST(Scenes, EverythingThatWaitedDuringALoadComesInOrder) {
  BotRoom w;
  Bot& a = w.add();
  Bot& b = w.add();
  b.client.set_sync_scene_loading(true);
  b.on_joined = [&b] { b.client.load_scene("room_game"); };
  a.client.connect("eu", "1.0");
  w.settle(2);
  a.client.join_or_create("eu 1");
  w.settle(2);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    const NetId id = a.client.create("Early", {}, 0, {Value(i)});
    expected.push_back("new Early " + std::to_string(id));
  }
  w.settle(2);
  b.client.connect("eu", "1.0");
  w.settle(2);
  b.client.join_or_create("eu 1");
  w.settle(3);
  ASSERT_TRUE(b.client.loading_scene());
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 60; ++i) {
      const NetId id = a.client.create("Late", {}, 0, {Value(i)});
      a.client.send(id, "hi", Target::AllViaServer, {Value(round), Value(i)});
      expected.push_back("new Late " + std::to_string(id));
      expected.push_back("msg hi " + std::to_string(id) + " from " + std::to_string(a.me()));
    }
    w.settle(2);
  }
  EXPECT_FALSE(b.saw(expected.front())) << "an entity arrived during the scene load";
  b.client.scene_loaded();
  w.step();
  std::vector<std::string> got;
  for (const auto& line : b.lines)
    if (line.rfind("new ", 0) == 0 || line.rfind("msg ", 0) == 0) got.push_back(line);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b.client.entities().size(), 243u);
}

TEST(Background, StayingAwayLongerThanTheTimeoutDisconnects) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_background_timeout(5);
  a.client.set_background(true, w.now);
  a.paused = true;                        // the application stops running
  for (int i = 0; i < 40; ++i) w.step();  // 4 s: still there
  EXPECT_FALSE(b.saw("gone " + std::to_string(a.me())));
  for (int i = 0; i < 30; ++i) w.step();  // 7 s: the relay let it go
  EXPECT_TRUE(b.saw("gone 1"));
  a.paused = false;
  a.client.set_background(false, w.now);
  w.step();
  EXPECT_TRUE(a.saw("disconnected BackgroundTimeout"));
  EXPECT_EQ(a.client.state(), State::Disconnected);
}

TEST(Connection, FailuresAndDisconnectsNameTheirCause) {
  BotRoom w;
  Bot& a = w.add();
  a.client.connect("mars", "1.0");  // no address for this region
  w.step();
  EXPECT_TRUE(a.saw("failed InvalidAddress"));

  RegionMap regions;
  regions.set_all("inproc");
  regions.set("mars", "inproc");
  Bot unknown(w.relay.transports(), regions);
  unknown.client.connect("mars", "1.0");  // the relay does not serve it
  for (int i = 0; i < 3; ++i) {
    w.step();
    unknown.client.service(w.now);
  }
  EXPECT_TRUE(unknown.saw("failed InvalidRegion"));

  Bot& b = w.joined();
  b.client.disconnect();
  w.settle(2);
  EXPECT_TRUE(b.saw("disconnected DisconnectByClient"));
}

TEST(Connection, RefusedCreationIsTakenBackOnTheCreator) {
  arena::relay::Config cfg;
  cfg.limits.max_entities_per_room = 1;
  BotRoom w(cfg);
  Bot& a = w.joined();
  a.client.create("Player", {}, 0, {});
  const NetId second = a.client.create("Hero/Hero0", {}, 0, {});
  EXPECT_NE(a.client.find(second), nullptr);
  w.settle(2);
  EXPECT_TRUE(a.saw("refused Create TooManyEntities"));
  EXPECT_EQ(a.client.find(second), nullptr);
}

// ---- keep-alive

// A player alone in a room hears nothing but the relay's answers to its pings, however much it
// streams: it stays for as long as it runs. When one direction of its link goes quiet, the side
// that hears nothing any more lets go within its timeout; the seat waits, the others see the
// player away, and once the link carries again the player is back in its seat with its commander.
enum class Quiet { RelayToClient, ClientToRelay };

void PrintTo(Quiet q, std::ostream* os) { *os << (q == Quiet::RelayToClient ? "relay to client" : "client to relay"); }

class KeepAlive : public ::testing::TestWithParam<Quiet> {};

TEST_P(KeepAlive, LonePlayerStaysAndASilentLinkIsNoticedWithinTheTimeout) {
  BotRoom w;
  Bot& a = w.joined();
  const NetId commander = a.client.create("Player", {}, 0, {});
  a.state[commander] = {Value(100.0f), Value("")};  // streamed at every write: never silent
  for (int i = 0; i < 600; ++i) w.step();           // 60 s
  EXPECT_TRUE(a.client.in_room());
  EXPECT_FALSE(a.saw("disconnected ClientTimeout")) << "a lone player was dropped";
  EXPECT_FALSE(a.saw("disconnected ServerTimeout"));
  EXPECT_GE(a.client.round_trip_ms(), 0.0) << "no ping was answered";

  // A second player whose stream keeps reaching A, so only A's own silence counts for the relay.
  Bot& b = w.joined();
  const NetId other = b.client.create("Player", {}, 0, {});
  b.state[other] = {Value(90.0f), Value("")};
  w.settle(10);

  const PlayerNumber a_number = a.me();
  const bool relay_quiet = GetParam() == Quiet::RelayToClient;
  if (relay_quiet) {
    for (auto& bot : w.bots) bot->faults->drop_inbound = (bot.get() == &a);
  } else {
    a.faults->drop_outbound = true;
  }
  const TimePoint quiet_since = w.now;
  const std::string away = "away " + std::to_string(a_number);
  // The side that hears nothing lets go: the client starts reconnecting, or the relay drops the link.
  auto noticed = [&] { return relay_quiet ? a.client.reconnecting() : b.saw(away); };
  const auto limit = relay_quiet ? std::chrono::duration<double>(a.client.settings().client_timeout)
                                 : std::chrono::duration<double>(arena::relay::Limits{}.idle_timeout);
  while (!noticed() && w.now - quiet_since < limit + 5s) w.step();
  ASSERT_TRUE(noticed()) << "the silent link was never noticed";
  const std::chrono::duration<double> took = w.now - quiet_since;
  EXPECT_LE(took.count(), limit.count() + 0.2) << "noticed only after the timeout";
  EXPECT_GT(took.count(), limit.count() - 1.5) << "given up on before the timeout";
  w.settle(20);
  EXPECT_TRUE(a.client.in_room()) << "the seat was given up on while the relay keeps it";
  EXPECT_TRUE(b.saw(away));
  EXPECT_TRUE(b.client.in_room()) << "the other player went with it";

  a.faults->drop_inbound = a.faults->drop_outbound = false;
  const TimePoint back_since = w.now;
  while (!(a.client.state() == State::Joined && b.saw("back " + std::to_string(a_number))) && w.now - back_since < 10s)
    w.step();
  EXPECT_EQ(a.client.state(), State::Joined) << "not back in the seat";
  EXPECT_EQ(a.me(), a_number);
  EXPECT_LE(std::chrono::duration<double>(w.now - back_since).count(), 5.0);
  EXPECT_TRUE(b.saw("back " + std::to_string(a_number)));
  EXPECT_FALSE(b.saw("gone " + std::to_string(a_number))) << "the others saw the player leave";
  EXPECT_FALSE(a.saw("disconnected ClientTimeout"));
  EXPECT_FALSE(a.saw("disconnected ServerTimeout"));
  ASSERT_NE(a.client.find(commander), nullptr) << "the commander did not survive";
  EXPECT_TRUE(a.client.controls(commander));
  EXPECT_EQ(b.client.find(commander)->owner, a_number);
  // Its stream reaches the other player again.
  const int reads = b.reads;
  a.state[commander] = {Value(55.0f), Value("")};
  w.settle(10);
  EXPECT_GT(b.reads, reads);
  EXPECT_EQ(b.read[commander], (ValueList{Value(55.0f), Value("")}));
}

INSTANTIATE_TEST_SUITE_P(Connection, KeepAlive, ::testing::Values(Quiet::RelayToClient, Quiet::ClientToRelay),
                         [](const auto& p) {
                           return p.param == Quiet::RelayToClient ? std::string("RelayGoesQuiet")
                                                                  : std::string("ClientGoesQuiet");
                         });

// What happened in the room while a player was away reaches it as the events it missed, once it is
// back in its seat: who left (with the clean-up), who came (with what it made), what was destroyed,
// the properties that changed, the master that took over; its own entities stay its own.
TEST(Rejoin, TheRoomsChangesWhileAwayArriveAsTheEventsMissed) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId mine = a.client.create("Player", {}, 0, {});
  const NetId bs = b.client.create("Player", {}, 0, {});
  const NetId cs = c.client.create("Player", {}, 0, {});
  w.settle(4);
  ASSERT_TRUE(a.client.is_master());
  const PlayerNumber b_number = b.me(), c_number = c.me();

  a.faults->drop_inbound = a.faults->drop_outbound = true;
  while (!a.client.reconnecting()) w.step();
  w.settle(2);
  EXPECT_TRUE(b.client.is_master() || c.client.is_master()) << "the master role waited for the away master";
  c.client.leave_room();
  b.client.destroy(bs);
  b.client.set_properties({{"score", Value(int32_t{7})}});
  Bot& d = w.joined();
  const NetId ds = d.client.create("Player", {}, 0, {});
  w.settle(4);
  a.lines.clear();

  a.faults->drop_inbound = a.faults->drop_outbound = false;
  for (int i = 0; i < 100 && a.client.state() != State::Joined; ++i) w.step();
  ASSERT_EQ(a.client.state(), State::Joined);
  w.settle(2);
  EXPECT_TRUE(a.saw("gone " + std::to_string(c_number)));
  EXPECT_TRUE(a.saw("destroy " + std::to_string(cs))) << "the leaver's commander stayed";
  EXPECT_TRUE(a.saw("destroy " + std::to_string(bs)));
  EXPECT_TRUE(a.saw("prop " + std::to_string(b_number) + " score"));
  EXPECT_TRUE(a.saw("entered " + std::to_string(d.me())));
  EXPECT_TRUE(a.saw("new Player " + std::to_string(ds)));
  EXPECT_TRUE(a.saw("master " + std::to_string(b.client.master())));
  EXPECT_EQ(a.client.master(), b.client.master());
  EXPECT_EQ(a.count("new Player " + std::to_string(mine)), 0u) << "its own commander came again";
  EXPECT_TRUE(a.client.controls(mine));
  std::vector<NetId> ids_a, ids_b;
  for (const Entity* e : a.client.entities()) ids_a.push_back(e->id);
  for (const Entity* e : b.client.entities()) ids_b.push_back(e->id);
  EXPECT_EQ(ids_a, ids_b);
  EXPECT_EQ(a.client.players().size(), 3u);
  // It creates again, with ids the relay takes.
  const NetId hero = a.client.create("Hero/Hero0", {}, 0, {});
  w.settle(4);
  EXPECT_FALSE(a.saw("refused Create BadId"));
  EXPECT_NE(b.client.find(hero), nullptr);
}

// A game that stood still (stopped, suspended) for longer than a few seconds takes its seat over a
// new connection at once, from a relay that still thinks the old one alive; what it created just
// before and had not sent yet reaches the others after all.
TEST(Rejoin, AGameThatStoodStillTakesItsSeatBackWithWhatItHadNotSentYet) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId commander = a.client.create("Player", {}, 0, {});
  w.settle(4);
  const NetId hero = a.client.create("Hero/Hero0", {}, 0, {});  // queued, not sent yet
  a.paused = true;
  for (int i = 0; i < 60; ++i) w.step();  // 6 s without a frame, within the relay's idle timeout
  a.paused = false;
  for (int i = 0; i < 50 && !(a.client.state() == State::Joined && b.client.find(hero)); ++i) w.step();
  EXPECT_EQ(a.client.state(), State::Joined);
  EXPECT_EQ(a.me(), 1);
  EXPECT_NE(a.client.find(hero), nullptr) << "its unsent hero was taken away";
  EXPECT_NE(b.client.find(hero), nullptr) << "its unsent hero never reached the others";
  EXPECT_NE(b.client.find(commander), nullptr);
  EXPECT_FALSE(b.saw("gone 1"));
  EXPECT_FALSE(a.saw("refused Create BadId"));
}

TEST(Connection, AFailedConnectionLeavesTheCauseLineToTheGame) {
  BotRoom w;
  Bot& a = w.add();
  std::vector<std::pair<LogLevel, std::string>> lines;
  a.client.set_log([&](LogLevel level, std::string_view text) { lines.emplace_back(level, std::string(text)); });
  a.client.connect("mars", "1.0");  // no address for this region
  w.step();
  ASSERT_TRUE(a.saw("failed InvalidAddress"));
  for (const auto& [level, text] : lines) EXPECT_EQ(text.find("Cause: "), std::string::npos) << text;
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::pair{LogLevel::Info, std::string("connection failed: InvalidAddress")}),
            1);
}

// ---- what the relay refused is put back

// Every client's view of the room's entities: id, path, owner, creator and data.
std::string entities_of(const Bot& bot) {
  std::string out;
  for (const Entity* e : bot.client.entities()) {
    out += std::to_string(e->id) + " " + e->path + " owner " + std::to_string(e->owner) + " creator " +
           std::to_string(e->creator) + " data";
    for (const Value& v : e->data) out += " " + std::to_string(v.as_int());
    out += "\n";
  }
  return out;
}

struct Race {
  const char* name;
  const char* path;     // the room entity raced over, controlled by the master
  bool transfer_first;  // the relay gets the transfer before the destroy
  bool survives;        // the entity is still in the room afterwards
  const char* refused;  // what the loser hears
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Race> {};

TEST_P(Refused, RacesEndWithEveryClientAgreeing) {
  const Race& r = GetParam();
  BotRoom w;
  Bot& a = w.joined();  // master: controls the room's entities
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId id = a.client.create(r.path, {1, 2, 0}, 0, {Value(7), Value(120)}, {true, false});
  w.settle(2);

  // A hands the master role (and with it the room's entities) to B while it destroys the entity,
  // standing elsewhere by now; or B's hero touches it just after A destroyed it.
  if (r.transfer_first) {
    ASSERT_TRUE(a.client.request_master(b.me()));
    w.step();  // A has not heard of the hand-over when it destroys
  }
  ASSERT_TRUE(a.client.destroy(id, {5, -3, 0}, 45));
  if (!r.transfer_first) b.client.transfer(id, b.me());
  w.settle(4);

  EXPECT_TRUE((r.transfer_first ? a : b).saw(std::string("refused ") + r.refused)) << (r.transfer_first ? "A" : "B");
  const std::string seen = entities_of(c);
  EXPECT_EQ(entities_of(a), seen);
  EXPECT_EQ(entities_of(b), seen);
  const Entity* back = a.client.find(id);
  ASSERT_EQ(back != nullptr, r.survives);
  if (!back) return;
  EXPECT_TRUE(b.client.controls(*back));
  EXPECT_FALSE(a.client.controls(*back));
  EXPECT_EQ(back->position, (plat::Vec3{5, -3, 0})) << "brought back elsewhere than where it stood";
  EXPECT_FLOAT_EQ(back->rotation, 45.f);
  EXPECT_EQ(a.count("new " + std::string(r.path) + " " + std::to_string(id)), 2u)
      << "not made again by the creation path";
  // It is B's now everywhere: B streams, everyone reads.
  b.state[id] = {Value(33.0f)};
  w.settle(3);
  EXPECT_EQ(a.read[id], ValueList{Value(33.0f)});
}

INSTANTIATE_TEST_SUITE_P(
    Room, Refused,
    ::testing::Values(Race{"DestroyAfterAMasterHandOverIsUndone", "mon01", true, true, "Destroy NotController"},
                      Race{"TransferAfterADestroyFindsNothing", "mon01", false, false, "Transfer UnknownEntity"}),
    [](const auto& p) { return std::string(p.param.name); });

// Commanders never change hands: the relay refuses, and the transfer applied at once is undone.
TEST(Room, RefusedTransferGoesBackToTheOwnerTheRelayAnnounced) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId commander = a.client.create("Player", {}, 0, {});
  w.settle(2);
  b.client.transfer(commander, b.me());
  EXPECT_EQ(b.client.find(commander)->owner, b.me()) << "a transfer takes effect at once";
  w.settle(2);
  EXPECT_TRUE(b.saw("refused Transfer NotTransferable"));
  EXPECT_EQ(a.client.find(commander)->owner, a.me());
  EXPECT_EQ(b.client.find(commander)->owner, a.me()) << "the refused transfer stayed";
  EXPECT_FALSE(b.client.controls(commander));
  EXPECT_TRUE(b.saw("owner " + std::to_string(commander) + " " + std::to_string(b.me()) + ">" + std::to_string(a.me())))
      << "the listener was not told the owner went back";
  EXPECT_EQ(entities_of(a), entities_of(b));
}

// A destroy the relay settled is not kept: a later refusal of something else brings nothing back.
TEST(Room, SettledDestroyIsNotBroughtBack) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId node = a.client.create("Wood", {}, 0, {}, {true, false});
  w.settle(2);
  ASSERT_TRUE(a.client.destroy(node));
  w.settle(4);
  b.client.transfer(node, b.me());  // too late: gone everywhere already
  a.client.send(node, "Del", Target::All, {});
  w.settle(4);
  EXPECT_EQ(a.client.find(node), nullptr);
  EXPECT_EQ(b.client.find(node), nullptr);
  EXPECT_EQ(a.count("new Wood " + std::to_string(node)), 1u);
}

// ---- stream writing

// The game may create and destroy entities while it writes their streams: an entity destroyed
// on the way is not written (nor touched), one made on the way waits for the next write.
TEST(Streams, GameCreatesAndDestroysEntitiesWhileWriting) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  std::vector<NetId> mine;
  for (int i = 0; i < 40; ++i) {
    mine.push_back(a.client.create("Hero/Hero0", {}, 0, {Value(1), Value(i)}));
    a.state[mine.back()] = {Value(static_cast<float>(i))};
  }
  w.settle(2);
  std::set<NetId> destroyed;
  std::vector<NetId> written_after_destroy;
  int made = 0;
  a.before_write = [&](const Entity& e) {
    if (destroyed.count(e.id)) written_after_destroy.push_back(e.id);
    // Each write destroys the next two of A's entities still there and makes a new one.
    int left = 2;
    for (NetId id : mine)
      if (left > 0 && id != e.id && !destroyed.count(id) && a.client.find(id)) {
        destroyed.insert(id);
        a.client.destroy(id);
        --left;
      }
    if (made < 30) {
      ++made;
      a.client.create("Early", {}, 0, {Value(made)});
    }
  };
  w.settle(6);
  a.before_write = nullptr;
  EXPECT_TRUE(written_after_destroy.empty()) << "an entity was written after it was destroyed";
  EXPECT_FALSE(destroyed.empty());
  w.settle(4);
  EXPECT_EQ(entities_of(a), entities_of(b));
}

// Marked after its creation (as the game marks the kinds whose blocks all say so), an entity is
// streamed only when its values change (its full resend is stream_resend_test's); unmarked, it
// repeats them again.
TEST(Streams, OnChangeSetOnACopySendsOnlyChangesUntilItIsSwitchedOff) {
  BotRoom w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_stream_resend(60);
  const NetId id = a.client.create("Player", {}, 0, {});
  a.state[id] = {Value(100.0f)};
  w.settle(4);
  int before = b.reads;
  w.settle(5);
  EXPECT_GE(b.reads - before, 2) << "a stream that is not marked repeats its values";

  a.client.set_stream_on_change(id, true);
  ASSERT_TRUE(a.client.find(id)->stream_on_change);
  w.settle(4);  // what was on its way, and the one write after marking
  before = b.reads;
  w.settle(10);
  EXPECT_EQ(b.reads - before, 0) << "nothing while the values stay";
  a.state[id] = {Value(90.0f)};
  before = b.reads;
  w.settle(10);
  EXPECT_EQ(b.reads - before, 1);
  EXPECT_EQ(b.read[id], ValueList{Value(90.0f)});

  a.client.set_stream_on_change(id, false);
  before = b.reads;
  w.settle(5);
  EXPECT_GE(b.reads - before, 2);
}

}  // namespace
}  // namespace net_test

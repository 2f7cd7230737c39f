// Several clients on the in-process relay, stepped together.
#include <gtest/gtest.h>

#include "world.h"

namespace net_test {
namespace {

TEST(Lobby, ConnectEntersTheLobbyAndJoinCreatesTheRoomOnce) {
  World w;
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
  World w;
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
  World w;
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
  World w;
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
  World w;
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
  World w;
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

TEST(Room, TwoTransfersAtOnceEndWithTheLastOneTheRelayOrdered) {
  World w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  Bot& c = w.joined();
  const NetId monster = a.client.create("mon01", {}, 0, {Value(1), Value(30)}, {true, false});
  w.settle(2);
  // B and C each see their hero touch the monster in the same frame.
  b.client.transfer(monster, b.me());
  c.client.transfer(monster, c.me());
  EXPECT_TRUE(b.client.controls(monster)) << "a transfer did not take effect on the transferring client at once";
  EXPECT_TRUE(c.client.controls(monster));
  w.settle(3);
  // Bots are serviced in order, so the relay got B's notice first and C's last.
  for (Bot* bot : {&a, &b, &c}) EXPECT_EQ(bot->client.find(monster)->owner, c.me());
  EXPECT_FALSE(b.client.controls(monster));
  EXPECT_TRUE(c.client.controls(monster));
  // Only C's stream is accepted now; everyone reads it.
  c.state[monster] = {Value(12.0f)};
  b.state[monster] = {Value(99.0f)};
  w.settle(4);
  EXPECT_EQ(a.read[monster], ValueList{Value(12.0f)});
  EXPECT_EQ(b.read[monster], ValueList{Value(12.0f)});
}

TEST(Room, TransfersOfCommandersAreRefusedByTheRelay) {
  World w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  const NetId commander = a.client.create("Player", {}, 0, {});
  w.settle(2);
  b.client.transfer(commander, b.me());
  w.settle(2);
  EXPECT_TRUE(b.saw("refused Transfer NotTransferable"));
  EXPECT_EQ(a.client.find(commander)->owner, a.me());
}

// The clean-up of a player whose commander died (destroy_created) or who left.
class CleanUp : public ::testing::TestWithParam<bool> {};

TEST_P(CleanUp, CreatedEntitiesGoEverywhereAndHeldOnesReturn) {
  const bool by_leaving = GetParam();
  World w;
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
  if (!by_leaving) {
    EXPECT_TRUE(b.client.in_room()) << "the player stays in the room without a commander";
  }
}

INSTANTIATE_TEST_SUITE_P(Room, CleanUp, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Leave") : std::string("DestroyCreated"); });

TEST(Room, MasterLeavingHandsTheRoomToTheNextPlayer) {
  World w;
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
  World w;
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
  World w;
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
  World w;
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
  World w;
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
  World w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  a.client.set_background_timeout(5);
  a.client.set_background(true, w.now);
  a.paused = true;  // the application stops running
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
  World w;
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
  World w(cfg);
  Bot& a = w.joined();
  a.client.create("Player", {}, 0, {});
  const NetId second = a.client.create("Hero/Hero0", {}, 0, {});
  EXPECT_NE(a.client.find(second), nullptr);
  w.settle(2);
  EXPECT_TRUE(a.saw("refused Create TooManyEntities"));
  EXPECT_EQ(a.client.find(second), nullptr);
}

}  // namespace
}  // namespace net_test

// Resource nodes across two clients on the in-process relay: a hero's touch moves a node to its
// player while a commander's does not, the run-out seen on every client pays one bonus per client
// and destroys the node once, and messages and streams for a node a client no longer has are
// dropped there.
#include "model/contract.h"
#include "world/Wood_Status.h"

#include "commander/Hero_Status.h"
#include "world/Control_Map.h"
#include "commander/ScrAmm.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "tests/world/world_room.h"

using namespace plat;
using worldtest::Side;

namespace {

struct WoodNetworkTest : worldtest::WorldRoom {
  // A local projectile of `shooter` at `at` on one client, as its SAMM would make it there.
  static void projectile(World& w, Entity* shooter, Vec3 at) {
    Entity* e = w.Create("Amm");
    e->tag = tag::kAmm;
    e->set_position(at);
    e->Add<Rigidbody>(Rigidbody::Type::dynamic);
    Collider::Circle(*e, 0.2f, true);
    e->Add<ScrAmm>()->player_ref = shooter->ref();
  }
};

TEST_F(WoodNetworkTest, HeroTouchMovesTheNodeToItsPlayerACommandersDoesNot) {
  join_both();
  Entity* node_a = create(a, tag::kWood, {30, 0, 0}, {}, true);
  ASSERT_NE(node_a, nullptr);
  const net::NetId id = id_of(node_a);
  Entity* cmd_b = create(b, path::kPlayer, {26, 0, 0});
  ASSERT_NE(cmd_b, nullptr);
  step(6);
  Entity* node_b = b.network.Find(id);
  ASSERT_NE(node_b, nullptr);
  const net::PlayerNumber pb = b.client.local_player()->number;

  // B's commander walks into the node on B: it harvests there, but the node stays the room's.
  b.world.input().SetAxis("Horizontal", 1);
  step(20);
  b.world.input().SetAxis("Horizontal", 0);
  EXPECT_GT(cmd_b->Get<Player_Control>()->wood, 0.f);
  EXPECT_EQ(node_b->Get<NetworkObject>()->owner(), net::kRoom);
  EXPECT_TRUE(node_a->Get<NetworkObject>()->is_mine());

  // B's hero, held still, is put onto the node on B.
  Entity* hero = create(b, path::kHero, {}, {net::Value(id_of(cmd_b)), net::Value(int32_t{0})});
  ASSERT_NE(hero, nullptr);
  step(4);
  hero->Get<Hero_Status>()->set_enabled(false);
  hero->set_position({30, 1.5f, 0});
  step(6);
  EXPECT_EQ(node_b->Get<NetworkObject>()->owner(), pb);
  EXPECT_EQ(node_a->Get<NetworkObject>()->owner(), pb);
  EXPECT_TRUE(node_b->Get<NetworkObject>()->is_mine());
  EXPECT_FALSE(node_a->Get<NetworkObject>()->is_mine());
}

// B joins after A's node was drained to a third: B's copy reads the hp from the stream before it
// starts, and its bar shows a third of the full node.
TEST_F(WoodNetworkTest, LateJoinerSeesADrainedNodesBarPartlyFull) {
  ASSERT_TRUE(a.client.connect(region::kEu, "1.0"));
  step(4);
  ASSERT_TRUE(a.client.join_or_create("eu 3"));
  step(4);
  Entity* node_a = create(a, tag::kFood, {30, 0, 0}, {}, true);
  ASSERT_NE(node_a, nullptr);
  step(2);
  auto* wa = node_a->Get<Wood_Status>();
  const float full = wa->hp;
  ASSERT_GT(full, 0);
  wa->hp = full / 3;
  step(6);
  ASSERT_TRUE(b.client.connect(region::kEu, "1.0"));
  step(4);
  ASSERT_TRUE(b.client.join_or_create("eu 3"));
  step(10);
  Entity* node_b = b.network.Find(id_of(node_a));
  ASSERT_NE(node_b, nullptr);
  const auto* wb = node_b->Get<Wood_Status>();
  EXPECT_FLOAT_EQ(wb->hp, full / 3);
  EXPECT_FLOAT_EQ(wb->hpmax, full);
  EXPECT_NEAR(wb->scr_canvasobj->slider_hp->normalized(), 1.f / 3, 1e-3f) << "the late joiner's bar";
}

TEST_F(WoodNetworkTest, RunOutSeenEverywherePaysOneBonusPerClientAndDestroysOnce) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {-30, 0, 0});
  Entity* node_a = create(a, tag::kSton, {20, 20, 0}, {}, true);
  ASSERT_TRUE(cmd_a && node_a);
  node_a->Get<Wood_Status>()->hp = 1.5f;  // the owner streams it to B
  const net::NetId node_id = id_of(node_a), cmd_id = id_of(cmd_a);
  step(10);
  Ref<Entity> on_a = node_a->ref(), on_b = b.network.Find(node_id)->ref();
  ASSERT_TRUE(on_b.alive());
  ASSERT_FLOAT_EQ(on_b.get()->Get<Wood_Status>()->hp, 1.5f);
  Player_Control* shooter_a = cmd_a->Get<Player_Control>();
  Player_Control* shooter_b = b.network.Find(cmd_id)->Get<Player_Control>();

  // The same projectile flies on both clients and hits both copies in the same step.
  LogCapture log;
  projectile(a.world, cmd_a, {20, 20, 0});
  projectile(b.world, &shooter_b->entity(), {20, 20, 0});
  step(1);
  // It runs out on the copy that decides for it; the other copy waits for its Del.
  EXPECT_TRUE(on_a.get() == nullptr || on_a.get()->Get<Wood_Status>()->dead);
  EXPECT_TRUE(on_b.get() == nullptr || !on_b.get()->Get<Wood_Status>()->dead);
  step(10);  // the owner's Del comes back, and it destroys the node everywhere
  EXPECT_FALSE(on_a.alive());
  EXPECT_FALSE(on_b.alive());
  for (Player_Control* pc : {shooter_a, shooter_b}) {
    EXPECT_EQ(pc->player_score, 10);
    EXPECT_FLOAT_EQ(pc->gold, 10);
    EXPECT_FLOAT_EQ(pc->ston, 1);
  }
  for (const auto& l : log.lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
}

// A node's amount changes only when it is harvested, so the spawner's nodes stream only then and in
// the client library's full resend: an untouched node sends nothing between resends, a resend sets
// right a copy that drifted, and a drained one sends the new amount at once.
TEST_F(WoodNetworkTest, SpawnedNodeStreamsItsAmountOnlyWhenItChanges) {
  join_both();
  a.client.set_stream_resend(4);  // the resend 2 to 4 s after the first send
  Entity* node_a = Control_Map::CreateNode(a.network, tag::kWood, {10, 10, 0});
  ASSERT_NE(node_a, nullptr);
  EXPECT_EQ(node_a->Get<NetworkObject>()->owner(), net::kRoom);
  step(6);
  Wood_Status* on_b = b.network.Find(id_of(node_a))->Get<Wood_Status>();
  const float full = node_a->Get<Wood_Status>()->hp;
  ASSERT_NE(full, 99);
  on_b->hp = 99;  // what B shows until the owner says otherwise
  step(30);       // 1.5 s: seven stream periods, before any resend
  EXPECT_FLOAT_EQ(on_b->hp, 99);
  step(60);  // 3 s more: past the resend
  EXPECT_FLOAT_EQ(on_b->hp, full);
  node_a->Get<Wood_Status>()->hp = 12.5f;
  step(6);
  EXPECT_FLOAT_EQ(on_b->hp, 12.5f);
}

TEST_F(WoodNetworkTest, DelAndStreamForANodeThisClientNoLongerHasAreDropped) {
  join_both();
  Entity* node_a = create(a, tag::kFood, {10, 10, 0}, {}, true);
  ASSERT_NE(node_a, nullptr);
  const net::NetId id = id_of(node_a);
  step(6);
  ASSERT_NE(b.network.Find(id), nullptr);
  // B's copy goes away on B alone; the owner goes on streaming, then sends Del and destroys.
  b.world.Destroy(b.network.Find(id));
  step(1);
  ASSERT_EQ(b.network.Find(id), nullptr);
  node_a->Get<Wood_Status>()->hp = 3;
  step(10);
  ASSERT_TRUE(node_a->Get<Wood_Status>()->SendRpc(msg::kDel.name, net::Target::AllViaServer, {}));
  step(10);
  EXPECT_EQ(a.network.Find(id), nullptr);
  EXPECT_EQ(b.network.Find(id), nullptr);
  EXPECT_TRUE(b.world.FindAllWithTag(tag::kFood).empty());
  EXPECT_TRUE(b.client.in_room());
}

}  // namespace

// The world spawner on the in-process relay: caps counted per kind on every entity present, an
// occupied spot, whole-number probe points, the kind drawn before the level, and only the master
// client spawning, before and after a hand-over.
#include "model/contract.h"
#include "world/Control_Map.h"

#include "platform/physics.h"
#include "platform/random.h"
#include "tests/world/world_room.h"

#include <cmath>
#include <set>

using namespace plat;
using worldtest::Side;

namespace {

struct ControlMapTest : worldtest::WorldRoom {
  Control_Map* spawner(Side& s) { return BuildControlMap(s.world, World_Values{})->Get<Control_Map>(); }
  // Plain entities that count towards the caps: they carry the tags but no collider.
  static void fill(World& w, int nodes, int monsters) {
    static const char* kNodeTags[] = {tag::kWood, tag::kFood, tag::kSton};
    for (int i = 0; i < nodes; ++i) w.Create("placed node")->tag = kNodeTags[i % 3];
    for (int i = 0; i < monsters; ++i) w.Create("placed monster")->tag = tag::kMonster;
  }
  static int nodes(const Control_Map& cm) {
    return cm.CountTag(tag::kWood) + cm.CountTag(tag::kFood) + cm.CountTag(tag::kSton);
  }
};

TEST_F(ControlMapTest, CapsStopEachKindAtItsOwnLimit) {
  struct Case {
    int nodes, monsters;
    int node_made, monster_made;
  };
  const Case cases[] = {
      {149, 0, 1, 1},  // one under the node cap: one more
      {150, 0, 0, 1},  // at the node cap: none, monsters go on
      {0, 49, 1, 1},   // one under the monster cap
      {0, 50, 1, 0},   // at the monster cap: none, nodes go on
      {150, 50, 0, 0},
  };
  join_both();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodes << " nodes, " << c.monsters << " monsters");
    fill(a.world, c.nodes, c.monsters);
    Control_Map* cm = spawner(a);
    const int n0 = nodes(*cm), m0 = cm->CountTag(tag::kMonster);
    cm->CreWood();
    cm->CreMonster();
    EXPECT_EQ(nodes(*cm) - n0, c.node_made);
    EXPECT_EQ(cm->CountTag(tag::kMonster) - m0, c.monster_made);
    // Clear the arena for the next case: networked entities by networked destroy.
    for (auto& e : a.world.entities()) {
      if (e->tag != tag::kWood && e->tag != tag::kFood && e->tag != tag::kSton && e->tag != tag::kMonster) continue;
      if (e->Get<NetworkObject>())
        a.network.Destroy(e.get());
      else
        a.world.Destroy(e.get());
    }
    a.world.Destroy(&cm->entity());
    step(2);
  }
}

TEST_F(ControlMapTest, NodesCountedAreEveryonesAndInactiveOnesAreNot) {
  join_both();
  // 149 nodes that B created (they reach A through the relay) and one of A's own switched off.
  for (int i = 0; i < 149; ++i) {
    create(b, tag::kWood, {static_cast<float>(i % 10) * 5 + 300, static_cast<float>(i / 10) * 5, 0});
    if (i % 10 == 9) step(1);
  }
  step(4);
  Control_Map* cm = spawner(a);
  ASSERT_EQ(nodes(*cm), 149);
  a.world.Create("off")->tag = tag::kSton;
  a.world.FindAllWithTag(tag::kSton).back()->SetActive(false);
  cm->CreWood();
  EXPECT_EQ(nodes(*cm), 150);
  cm->CreWood();
  EXPECT_EQ(nodes(*cm), 150);
}

TEST_F(ControlMapTest, OccupiedSpotYieldsNothingAndTheNextAttemptTriesANewPoint) {
  join_both();
  // A body over the whole square: every spot is taken.
  Entity* cover = a.world.Create("cover");
  cover->Add<Rigidbody>(Rigidbody::Type::fixed);
  Collider::Box(*cover, {400, 400});
  Control_Map* cm = spawner(a);
  std::set<std::pair<float, float>> points;
  for (int i = 0; i < 6; ++i) {
    cm->CreWood();
    cm->CreMonster();
    points.insert({cm->entity().position().x, cm->entity().position().y});
  }
  EXPECT_EQ(nodes(*cm), 0);
  EXPECT_EQ(cm->CountTag(tag::kMonster), 0);
  EXPECT_GE(points.size(), 5u);  // six draws of 360 × 360 points
  a.world.Destroy(cover);
  step(1);
  cm->CreWood();
  cm->CreMonster();
  EXPECT_EQ(nodes(*cm), 1);
  EXPECT_EQ(cm->CountTag(tag::kMonster), 1);
}

TEST_F(ControlMapTest, ProbePointsAreWholeNumbersInsideTheSquare) {
  join_both();
  fill(a.world, 150, 50);  // at both caps: every attempt moves and creates nothing
  Control_Map* cm = spawner(a);
  Random::Seed(11);
  float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
  for (int i = 0; i < 6000; ++i) {
    if (i % 2)
      cm->CreWood();
    else
      cm->CreMonster();
    const Vec3 p = cm->entity().position();
    ASSERT_EQ(p.x, std::floor(p.x));
    ASSERT_EQ(p.y, std::floor(p.y));
    ASSERT_EQ(p.z, 0.f);
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  EXPECT_EQ(lo_x, -180.f);
  EXPECT_EQ(hi_x, 179.f);
  EXPECT_EQ(lo_y, -180.f);
  EXPECT_EQ(hi_y, 179.f);
}

TEST_F(ControlMapTest, MonsterIsARoomEntityWithKindThenLevel) {
  join_both();
  Control_Map* cm = spawner(a);
  for (std::uint32_t seed : {1u, 2u, 3u, 99u}) {
    SCOPED_TRACE(seed);
    // The draws in order: x, y, kind, level.
    Random::Seed(seed);
    const int x = Random::Range(-180, 180), y = Random::Range(-180, 180);
    const int kind = Random::Range(0, 26), level = Random::Range(30, 1000);
    Random::Seed(seed);
    const std::size_t before = a.world.FindAllWithTag(tag::kMonster).size();
    cm->CreMonster();
    const auto made = a.world.FindAllWithTag(tag::kMonster);
    ASSERT_EQ(made.size(), before + 1);
    const Entity* m = made.back();
    const auto* n = m->Get<NetworkObject>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->path, path::kMonster);
    ASSERT_EQ(n->instantiation_data.size(), 2u);
    EXPECT_EQ(n->instantiation_data[0].kind(), net::Value::Kind::Int);
    EXPECT_EQ(n->instantiation_data[0].as_int(), kind);
    EXPECT_EQ(n->instantiation_data[1].as_int(), level);
    EXPECT_EQ(n->owner(), net::kRoom);
    EXPECT_EQ(m->position().x, static_cast<float>(x));
    EXPECT_EQ(m->position().y, static_cast<float>(y));
  }
}

TEST_F(ControlMapTest, OnlyTheMasterSpawnsAndANewMasterTakesOverAfterTheHandOver) {
  join_both();
  Control_Map* on_a = spawner(a);
  Control_Map* on_b = spawner(b);
  // 6 s: node attempts at 2, 3, 4, 5, 6 s; monster attempts at 2, 4, 6 s.
  for (int i = 0; i < 120; ++i) {
    step(1);
    ASSERT_EQ(on_b->entity().position(), (Vec3{0, 0, 0})) << "B moved its spawner at step " << i;
  }
  const int made_by_a = nodes(*on_a);
  EXPECT_GE(made_by_a, 4);
  EXPECT_EQ(nodes(*on_b), made_by_a);
  EXPECT_GE(on_b->CountTag(tag::kMonster), 2);
  for (Entity* e : b.world.FindAllWithTag(tag::kWood)) EXPECT_EQ(e->Get<NetworkObject>()->creator(), net::kRoom);

  ASSERT_TRUE(a.client.leave_room());
  step(10);
  ASSERT_TRUE(b.client.is_master());
  const int kept = nodes(*on_b);
  EXPECT_EQ(kept, made_by_a);  // the room keeps what the old master made
  step(60);
  EXPECT_NE(on_b->entity().position(), (Vec3{0, 0, 0}));
  EXPECT_GT(nodes(*on_b), kept);
}

}  // namespace

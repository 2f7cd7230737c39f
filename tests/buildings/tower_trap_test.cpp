// Towers and traps in a match world without a network: what the tower shoots at and at what angle,
// the projectiles it flies, the trap's burn on other players' heroes and the hp rule of a trap kill.
#include "model/contract.h"
#include "tests/buildings/fixture.h"

#include "buildings/ScrTowerGun.h"
#include "buildings/ScrTrap.h"
#include "commander/ScrAmm.h"
#include "platform/network.h"
#include "platform/physics.h"

using namespace plat;

namespace {

struct TowerTest : ::testing::Test {
  testsupport::LocalMatch m;
  Player_Control* a = m.commander({0, 0, 0});
  Player_Control* b = m.rival({-150, -150, 0});

  // Something the tower's sensor detects: on layer "Hero", carrying a network object.
  Entity* target(Vec3 at) {
    Entity* e = m.w.Create("Target");
    e->layer = Layers::Index(layer::kHero);
    e->set_position(at);
    Collider::Circle(*e, 0.5f);
    e->Add<NetworkObject>();
    return e;
  }
  std::vector<ScrAmm*> shots() const {
    std::vector<ScrAmm*> out;
    for (const auto& e : m.w.entities())
      if (auto* s = e->Get<ScrAmm>(); s && !e->destroying()) out.push_back(s);
    return out;
  }
};

TEST_F(TowerTest, NothingDetectedOrNothingCloserThanTwentyUnitsSendsNothing) {
  Home_Status* t = m.building(home_kind::kTower, {100, 100, 0}, a);
  t->entity().Get<Sensor>()->radius = 40;  // sees farther than it shoots
  target({100, 120.5f, 0});
  m.steps(250);  // 5 s: three sensor refreshes' worth of Shooting
  EXPECT_TRUE(shots().empty());
  Home_Status* alone = m.building(home_kind::kTower, {-100, 100, 0}, a);
  (void)alone;
  m.steps(250);
  EXPECT_TRUE(shots().empty());
}

TEST_F(TowerTest, ShotsGoStraightAtTheNearestTargetAsTheBuildersAtFifteenUnitsPerSecond) {
  struct Case {
    const char* where;
    Vec3 offset;
    float angle;
  };
  const Case cases[] = {{"straight above", {0, 12, 0}, 90}, {"straight left", {-12, 0, 0}, 180}};
  float x = -120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Vec3 at{x, -80, 0};
    Home_Status* t = m.building(home_kind::kTower, at, a);
    target(at + c.offset);
    target(at + c.offset * 1.5f);  // farther: not the one shot at
    m.steps(153);                  // the first refresh and shot at 3 s
    const auto s = shots();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0]->entity().rotation(), c.angle, 1e-3f);
    const Vec2 v = s[0]->entity().Get<Rigidbody>()->velocity();
    EXPECT_NEAR(v.x, 15 * std::cos(c.angle * 0.017453292f), 1e-3f);
    EXPECT_NEAR(v.y, 15 * std::sin(c.angle * 0.017453292f), 1e-3f);
    EXPECT_EQ(s[0]->player_ref.get(), &a->entity());
    EXPECT_FLOAT_EQ(s[0]->atk, t->entity().Get<ScrTowerGun>()->atk);
    m.w.Destroy(&t->entity());
    for (ScrAmm* p : s) m.w.Destroy(&p->entity());
    m.steps(1);
    x += 80;
  }
}

TEST_F(TowerTest, TowerShootsOncePerSecondWithOneRefreshSchedule) {
  Home_Status* t = m.building(home_kind::kTower, {50, 50, 0}, a);
  Entity* e = target({50, 60, 0});
  m.steps(153);  // 3 s after it started
  EXPECT_EQ(shots().size(), 1u);
  m.steps(50);
  EXPECT_EQ(shots().size(), 2u);
  EXPECT_TRUE(t->entity().Get<ScrTowerGun>()->IsInvoking("get_Sensor"));
  (void)e;
}

TEST_F(TowerTest, TrapBurnsOtherPlayersHeroesAndSparesTheBuildersOwn) {
  Home_Status* trap = m.building("Trap", {30, 30, 0}, a);
  m.steps(1);
  Hero_Status* own = m.hero(*a, 0, {30.4f, 30, 0});
  Hero_Status* theirs = m.hero(*b, 0, {29.6f, 30, 0});
  const float own0 = own->hero_hp, theirs0 = theirs->hero_hp;
  m.steps(2);  // the contact begins, then burns
  EXPECT_FLOAT_EQ(own->hero_hp, own0);
  EXPECT_LT(theirs->hero_hp, theirs0);
  const float now = theirs->hero_hp;
  m.steps(1);
  EXPECT_FLOAT_EQ(theirs->hero_hp, now - 100 * World::kFixedStep);
  EXPECT_TRUE(theirs->scr_canvasobj->show);
  (void)trap;
}

TEST_F(TowerTest, HeroAtExactlyZeroSurvivesTheStepAndGoesBelowZero) {
  m.building("Trap", {30, 30, 0}, a);
  m.steps(1);
  Hero_Status* h = m.hero(*b, 0, {30, 30, 0});
  Ref<Entity> e = h->entity().ref();
  m.steps(2);  // in contact
  ASSERT_LT(h->hero_hp, h->hero_hpmax);
  h->hero_hp = ScrTrap::kBurn * World::kFixedStep;  // one step's burn left
  const int score = a->player_score;
  m.steps(1);
  ASSERT_TRUE(e.alive());
  EXPECT_EQ(h->hero_hp, 0.f);
  EXPECT_FALSE(h->dead);
  m.steps(1);
  EXPECT_FALSE(e.alive());
  EXPECT_EQ(a->player_score, score);  // a trap kill pays nobody
  EXPECT_EQ(b->player_score, score);
}

}  // namespace

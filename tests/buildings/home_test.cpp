// Buildings in a match world without a network: the hp rule, damage by projectiles and heroes of
// every side, income, the hero limit through "HomeMe" and its recount after any Del, the rebuild
// rule by name, and the marker and bar of a fresh building.
#include "model/contract.h"
#include "tests/buildings/fixture.h"

#include "commander/ScrAmm.h"
#include "content/content.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/random.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace plat;

namespace {

// Each test gets a fresh match in which a owns most of the buildings and b is the outsider. A test
// puts a building, hero or projectile in place, advances the world by fixed steps so that contacts
// and timers run, then reads the fields directly.
struct HomeTest : ::testing::Test {
  testsupport::LocalMatch m;
  Player_Control* a = m.commander({0, 0, 0});
  Player_Control* b = m.rival({60, 60, 0});

  // A projectile shot by `shooter` (nullptr: none) with damage atk, started over the building.
  Ref<Entity> shot(Entity* shooter, float atk, Vec3 at) {
    // The damage and shooter are set before any step runs, so the first contact already sees them.
    // A Ref is returned because a projectile that hits is destroyed, and alive() can still be
    // asked afterwards.
    Entity* e = m.w.Instantiate("Amm/TowerBolt", at, 0);
    auto* s = e->Get<ScrAmm>();
    s->atk = atk;
    s->player_ref = shooter ? shooter->ref() : Ref<Entity>{};
    return e->ref();
  }
};

TEST_F(HomeTest, HpExactlyZeroStandsBelowZeroGoes) {
  Home_Status* h = m.building(home_kind::kSton, {20, 0, 0}, a);
  m.steps(1);
  // Taken while the building lives: after the later step the entity is gone and only the Ref may
  // be asked.
  Ref<Entity> e = h->entity().ref();
  h->TakeDamage(h->hp);
  m.steps(1);
  EXPECT_EQ(h->hp, 0.f);
  EXPECT_FALSE(h->dead);
  EXPECT_TRUE(e->active_self());
  // Fixes the random sequence before the fatal hit, because a building of this kind may be rebuilt
  // by chance.
  Random::Seed(1);
  h->TakeDamage(0.001f);
  EXPECT_TRUE(h->dead);
  // Deactivation happens inside TakeDamage itself; the entity goes away only with the next step.
  EXPECT_FALSE(e->active_self());
  m.steps(1);
  EXPECT_FALSE(e.alive());
}

TEST_F(HomeTest, ProjectilesOfOtherShootersHurtAndAreSpentTheBuildersOwnPassUntouched) {
  struct Case {
    const char* who;
    int shooter;  // 0 the builder, 1 another player, 2 none
    bool hurts;
  };
  const Case cases[] = {{"the builder's", 0, false}, {"another player's", 1, true}, {"shooterless", 2, true}};
  float x = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    Home_Status* h = m.building(home_kind::kGold, {x, 0, 0}, a);
    m.steps(1);
    const float hp0 = h->hp;
    Entity* shooter = c.shooter == 0 ? &a->entity() : c.shooter == 1 ? &b->entity() : nullptr;
    Ref<Entity> amm = shot(shooter, 25, {x, 0, 0});
    m.steps(2);
    EXPECT_FLOAT_EQ(h->hp, c.hurts ? hp0 - 25 : hp0);
    EXPECT_EQ(amm.alive(), !c.hurts);
    EXPECT_FLOAT_EQ(h->slider_hp->value, h->hp);
    // The builder's projectile outlives its case, so the next building stands 20 units away from
    // it.
    x += 20;
  }
}

TEST_F(HomeTest, OtherPlayersHeroesOfEitherKindHurtByContactOwnHeroesOnlyShowTheBar) {
  struct Case {
    const char* who;
    bool own;
    int kind;  // 0 sword, 1 gun
    bool hurts;
  };
  const Case cases[] = {{"own sword hero", true, 0, false},
                        {"own gun hero", true, 1, false},
                        {"other's sword hero", false, 0, true},
                        {"other's gun hero", false, 1, true}};
  float x = -60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    Home_Status* h = m.building(home_kind::kWood, {x, -40, 0}, a);
    m.steps(1);
    // Hides the bar first, so that finding it active later proves the contact showed it.
    h->Off_UI();
    ASSERT_FALSE(h->slider_hp->entity().active_self());
    const float hp0 = h->hp;
    Hero_Status* hero = m.hero(c.own ? *a : *b, c.kind, {x + 1.5f, -40, 0});
    m.steps(2);  // the contact begins, then persists
    EXPECT_EQ(h->hp < hp0, c.hurts);
    // Damage per step is hero_atk times the step length, over at most two steps, with 1% left for
    // rounding. With hero_atk 50 and a step of 0.02 s the limit is 2 * 50 * 0.02 * 1.01 = 2.02.
    if (c.hurts) { EXPECT_LE(hp0 - h->hp, 2 * hero->hero_atk * World::kFixedStep * 1.01f); }
    EXPECT_TRUE(h->slider_hp->entity().active_self());
    // Removes the hero so that it cannot take part in the next case.
    m.w.Destroy(&hero->entity());
    x += 20;
  }
}

TEST_F(HomeTest, IncomeBuildingsPayTheirResourceEveryFourSecondsFromTheFirstSecond) {
  Home_Status* gold = m.building(home_kind::kGold, {20, 0, 0}, a);
  (void)gold;
  const float g0 = a->gold;
  m.steps(45);  // 0.9 s
  EXPECT_FLOAT_EQ(a->gold, g0);
  m.steps(10);  // 1.1 s
  EXPECT_FLOAT_EQ(a->gold, g0 + 30);
  // Payments of 30 fall at 1 s and 5 s; stopping at 5.1 s takes in the second and stays well
  // before a third at 9 s.
  m.steps(200);  // 5.1 s
  EXPECT_FLOAT_EQ(a->gold, g0 + 60);
}

TEST_F(HomeTest, HomeRaisesTheHeroLimitUnderHomeMeAndAnyDelRecountsOneSecondLater) {
  EXPECT_EQ(a->heroMax, 5);
  Home_Status* home = m.building(home_kind::kHome, {20, 0, 0}, a);
  EXPECT_EQ(home->entity().parent(), m.w.FindWithTag(tag::kHomeMe));
  m.steps(55);
  EXPECT_EQ(a->heroMax, 10);

  // The Del of a building that is not a "Home" recounts too.
  Home_Status* tower = m.building(home_kind::kTower, {40, 0, 0}, a);
  EXPECT_EQ(tower->entity().parent(), m.w.FindWithTag(tag::kMapMe));
  m.steps(1);
  // The true count is still 10, so without a wrong value here a recount would leave no trace.
  a->heroMax = 0;  // stale
  // One more than hp, since a hit that leaves exactly zero would not destroy the building.
  tower->TakeDamage(tower->hp + 1);
  m.steps(45);
  EXPECT_EQ(a->heroMax, 0);
  m.steps(10);
  // The Home still stands, so the recount gives the base 5 plus its 5.
  EXPECT_EQ(a->heroMax, 10);

  home->TakeDamage(home->hp + 1);
  m.steps(45);
  EXPECT_EQ(a->heroMax, 10);
  m.steps(10);
  EXPECT_EQ(a->heroMax, 5);
}

TEST_F(HomeTest, DestroyedBuildingsComeBackThreeInTenByNameAndTheFarmNever) {
  struct Case {
    const char* name;
    bool ever;
  };
  const Case cases[] = {{home_kind::kFram, false}, {home_kind::kHome, false}, {home_kind::kTower, false},
                        {home_kind::kFood, true},  {home_kind::kWood, true},  {home_kind::kSton, true},
                        {home_kind::kGold, true}};
  constexpr int kTries = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded again for each name, so a count does not depend on the names tried before it.
    Random::Seed(7);
    int back = 0;
    for (int i = 0; i < kTries; ++i) {
      // Each try has its own spot, 3 units from the last, so a building found exactly there must
      // be the rebuilt one.
      const Vec3 at{-100.f + static_cast<float>(i) * 3, 100, 0};
      Home_Status* h = m.building(c.name, at, a);
      m.steps(1);
      h->TakeDamage(h->hp + 1);
      m.steps(1);
      for (Home_Status* r : m.buildings())
        if (r->entity().position() == at && r != h) {
          ++back;
          EXPECT_EQ(r->player_ref.get(), &a->entity());
          EXPECT_EQ(r->hp, r->hpmax);
          // Clears the rebuilt building, which would otherwise stay in the list during later
          // tries.
          m.w.Destroy(&r->entity());
        }
      m.steps(1);
    }
    if (c.ever) {
      // Three in ten of 60 tries is about 18; anything from 7 to 29 passes, which leaves room for
      // chance but rules out never and always.
      EXPECT_GT(back, kTries / 10);
      EXPECT_LT(back, kTries / 2);
    } else {
      EXPECT_EQ(back, 0);
    }
  }
}

TEST_F(HomeTest, FreshBuildingCarriesTheMarkerAndTheBuildersNameAndColourOnItsBar) {
  // Name and colour are set before the building is made, so that its bar can take them from the
  // builder.
  a->player_name = "ann";
  a->color = {0.9f, 0.2f, 0.2f, 1};
  Home_Status* h = m.building("Trap", {20, 0, 0}, a);
  m.steps(1);
  bool marker = false;
  for (Entity* c : h->entity().children()) marker = marker || c->name == "Make(Clone)";
  EXPECT_TRUE(marker);
  EXPECT_EQ(h->text_name->text, "ann");
  EXPECT_EQ(h->slider_hp->entity().child(1)->Get<UiImage>()->color, a->color);
  EXPECT_FLOAT_EQ(h->slider_hp->max_value, h->hp);
  EXPECT_EQ(CountBuildings(m.w, &a->entity()), 1);
  EXPECT_EQ(CountBuildings(m.w, &b->entity()), 0);
}

}  // namespace

// The commander's sensor picks its heroes' targets: other players' buildings, never its own.
TEST(CommanderSensorTest, DetectsOtherPlayersBuildingsAndNotItsOwn) {
  std::vector<std::string> errors;
  const Player_Values shipped = ReadPlayerValues(&errors);
  // Values that were read with errors would make the first case meaningless, so the test stops
  // here.
  ASSERT_TRUE(errors.empty()) << errors.front();
  struct Case {
    const char* what;
    Player_Values values;
  };
  const Case cases[] = {{"templates/Player.json", shipped}, {"built-in values", Player_Values{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LocalMatch m;
    // Registered before the commander is created, so that its sensor comes from this case's
    // values; this is also why each case has its own match.
    RegisterCommanderTemplates(m.templates, c.values);
    Player_Control* a = m.commander({0, 0, 0});
    Player_Control* b = m.rival({50, 50, 0});
    Home_Status* own = m.building(home_kind::kWood, {6, 0, 0}, a);
    Home_Status* theirs = m.building(home_kind::kWood, {-6, 0, 0}, b, false);
    // Both buildings are of one kind, 6 units from the commander, and carry a NetworkObject, so
    // neither distance nor kind can explain a difference.
    for (Home_Status* h : {own, theirs}) h->entity().Add<NetworkObject>();
    m.steps(1);
    // Refreshes the detection at once, so the list read next includes both buildings' current
    // places.
    a->sensor->Pulse();
    const std::vector<Entity*> seen = a->sensor->detected();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), &own->entity()), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), &theirs->entity()), 1);
  }
}

TEST_F(HomeTest, StreamedHpThatIsNotAFiniteNumberIsPassedOverWithOneLogLineASecond) {
  Home_Status* h = m.building(home_kind::kWood, {20, 0, 0}, a);
  m.steps(1);
  LogCapture log;
  // The errors provoked below are expected, so they are kept off the console until the loop ends.
  set_log_console(false);
  struct Case {
    float value;
    float hp_after;
  };
  // The order matters: the refused values come first and must leave the starting 400 alone, and
  // the finite one comes last because it changes hp.
  const Case cases[] = {{std::nanf(""), 400},
                        {std::numeric_limits<float>::infinity(), 400},
                        {-std::numeric_limits<float>::infinity(), 400},
                        {123.5f, 123.5f}};
  for (const Case& c : cases) {
    // The 7 stands for the data of whatever reads next. A refused number must still be consumed,
    // moving the position from 0 to 1, or the following reader would start on the wrong value.
    const net::ValueList values{net::Value(c.value), net::Value(std::int32_t{7})};
    size_t at = 0;
    EXPECT_TRUE(h->OnReadStream(values, at));
    EXPECT_EQ(at, 1u);  // the next block is still read
    EXPECT_EQ(h->hp, c.hp_after);
    EXPECT_EQ(h->slider_hp->value, c.hp_after);
  }
  set_log_console(true);
  const auto refused = std::count_if(log.lines().begin(), log.lines().end(), [](const LogCapture::Line& l) {
    return l.level == LogLevel::error && l.text.find("is not a finite number") != std::string::npos;
  });
  EXPECT_EQ(refused, 1);  // three in the same second: one line
  // An integer where the float belongs is a different failure from a non-finite float: the read
  // itself reports false.
  const net::ValueList wrong{net::Value(std::int32_t{5})};
  size_t at = 0;
  EXPECT_FALSE(h->OnReadStream(wrong, at));
}

// Heroes and projectiles in a headless world with real Box2D: target choice, chase and hold,
// formation slots, contact damage, projectiles, death and the kill reward.
#include "commander/Hero_Status.h"
#include "commander/Player_Bot.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "commander/hero_position_text.h"
#include "content/content.h"
#include "content/heroes.h"
#include "model/contract.h"
#include "model/scr_gamedata.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/world.h"
#include "tests/support/match_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

using namespace plat;

namespace {

constexpr float kStep = World::kFixedStep;
constexpr int kSword = 0, kGun = 1;

struct HeroTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};

  void SetUp() override {
    auto data = std::make_unique<Scr_GameData>();
    data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}};
    hero_data sword;
    sword.hero_hp = 100;
    sword.hero_atk = 30;
    sword.hero_atk_dis = 3;
    sword.hero_spr = {"sprites/hero00.png"};
    hero_data gun;
    gun.hero_hp = 80;
    gun.hero_atk = 15;
    gun.hero_atk_dis = 5;
    gun.hero_type = Scr_Type::heroType::gun;
    gun.objAmm = {"Amm/Arrow"};
    gun.hero_spr = {"sprites/hero01.png"};
    data->herogame_data = {sword, gun};
    env.emplace(templates, std::move(data));
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
    w.Create("Main Camera")->Add<Camera>()->main = true;
  }
  void TearDown() override { env.reset(); }
  std::optional<testsupport::MatchEnvironment> env;

  // A commander; a remote one does not read input, so tests set its attack flag themselves.
  Player_Control* commander(Vec3 at, bool mine) {
    Entity* e = w.Instantiate(path::kPlayer, at, 0);
    auto* pc = e->Get<Player_Control>();
    pc->is_mine = mine;
    w.Frame(0);
    return pc;
  }
  Hero_Status* hero(Player_Control* pc, int kind) {
    Entity* e = w.Instantiate(path::kHero);
    auto* h = e->Get<Hero_Status>();
    EXPECT_TRUE(h->Setup(&pc->entity(), kind));
    w.Frame(0);
    return h;
  }
  // Something a commander can be pointed at: it carries a network object with this id.
  Entity* mark(net::NetId id, Vec3 at, bool body = false) {
    Entity* e = w.Create("Target");
    e->set_position(at);
    e->Add<NetworkObject>()->id = id;
    if (body) Collider::Circle(*e, 0.5f);
    return e;
  }
  static void attack(Player_Control* pc, bool on) { pc->anim->SetBool(anim::kAtk, on); }
  void steps(int n) {
    for (int i = 0; i < n; ++i) w.Frame(kStep);
  }
};

TEST_F(HeroTest, CreationPutsTheHeroLastUnderItsCommanderWithTheKindsFigures) {
  Player_Control* mine = commander({10, 0, 0}, true);
  Player_Control* theirs = commander({-10, 0, 0}, false);
  Hero_Status* a = hero(mine, kSword);
  Hero_Status* b = hero(mine, kGun);
  Hero_Status* c = hero(theirs, kGun);
  EXPECT_EQ(b->entity().parent(), mine->hero.get());
  EXPECT_EQ(b->entity().sibling_index(), 1);
  EXPECT_EQ(a->hero_spr->sprite.path, "sprites/hero00.png");
  EXPECT_FLOAT_EQ(b->hero_hpmax, 80.f);
  EXPECT_EQ(b->objAmm.path, "Amm/Arrow");
  EXPECT_EQ(a->entity().layer, Layers::Index(layer::kHeroMe));
  EXPECT_EQ(a->rb2D->type(), Rigidbody::Type::dynamic);
  EXPECT_EQ(c->entity().layer, Layers::Index(layer::kHero));
  EXPECT_EQ(c->rb2D->type(), Rigidbody::Type::kinematic);

  // A kind beyond the catalogue, or an entity that is no commander: inert, logged.
  LogCapture log;
  set_log_console(false);
  auto* bad = w.Instantiate(path::kHero)->Get<Hero_Status>();
  EXPECT_FALSE(bad->Setup(&mine->entity(), 7));
  EXPECT_FALSE(bad->Setup(&bad->entity(), kSword));
  bad->OnNetworkCreate({net::Value(int32_t{12345}), net::Value(int32_t{0})});  // names no entity
  set_log_console(true);
  EXPECT_TRUE(log.contains_error("names no entity"));
  EXPECT_FALSE(bad->player_ref.get());
  steps(3);  // an inert hero does nothing, and nothing breaks
  EXPECT_EQ(bad->entity().parent(), nullptr);
}

TEST_F(HeroTest, VecRanAtkTakesEachOfItsFourValues) {
  Random::Seed(5);
  Player_Control* pc = commander({}, true);
  std::set<std::pair<float, float>> seen;
  for (int i = 0; i < 60; ++i) {
    Hero_Status* h = hero(pc, kSword);
    EXPECT_EQ(h->vecRanAtk.z, 0.f);
    seen.insert({h->vecRanAtk.x, h->vecRanAtk.y});
  }
  EXPECT_EQ(seen, (std::set<std::pair<float, float>>{{-1, -1}, {-1, 0}, {0, -1}, {0, 0}}));
}

TEST_F(HeroTest, TargetIsLookedUpOncePerAssignmentAndDroppedWhenTheAttackEnds) {
  Player_Control* pc = commander({}, false);
  Hero_Status* h = hero(pc, kSword);
  Entity* a = mark(501, {20, 0, 0});
  attack(pc, true);
  h->lock_id = 501;
  steps(1);
  EXPECT_EQ(h->target.get(), a);
  EXPECT_EQ(h->lock_temp, 501);

  // An id that names nothing leaves the target; it is not looked up again until it changes.
  h->lock_id = 777;
  steps(1);
  EXPECT_EQ(h->target.get(), a);
  EXPECT_EQ(h->lock_temp, 777);
  Entity* b = mark(777, {0, 20, 0});
  steps(1);
  EXPECT_EQ(h->target.get(), a);

  // The attack ends: target and lock_temp are dropped, and the hero walks back to slot 0.
  attack(pc, false);
  steps(1);
  EXPECT_EQ(h->target.get(), nullptr);
  EXPECT_EQ(h->lock_temp, -1);
  steps(200);
  EXPECT_NEAR(h->entity().local_position().x, pc->vector3_Cicle[0].x, 1e-3f);
  EXPECT_NEAR(h->entity().local_position().y, pc->vector3_Cicle[0].y, 1e-3f);

  // Attacking again with the same id picks the entity up again.
  attack(pc, true);
  steps(1);
  EXPECT_EQ(h->target.get(), b);
  EXPECT_EQ(h->lock_temp, 777);
}

TEST_F(HeroTest, SwordHeroChasesAtTwelveUnitsPerSecondAndFacesItsTarget) {
  Player_Control* pc = commander({}, false);
  Hero_Status* h = hero(pc, kSword);
  h->vecRanAtk = {};
  h->entity().set_position({0, 0, 0});
  mark(9, {0, 30, 0});
  attack(pc, true);
  h->lock_id = 9;
  steps(10);  // 0.2 s
  EXPECT_NEAR(h->entity().position().y, 2.4f, 1e-3f);
  EXPECT_NEAR(h->entity().position().x, 0.f, 1e-4f);
  EXPECT_NEAR(h->entity().rotation(), 90.f, 1e-3f);
}

TEST_F(HeroTest, GunHeroAtExactlyItsRangeStillClosesInAndHoldsJustInside) {
  Player_Control* pc = commander({50, 50, 0}, false);
  Hero_Status* h = hero(pc, kGun);
  h->vecRanAtk = {};
  h->entity().set_position({0, 0, 0});
  h->entity().set_rotation(33);
  mark(9, {5, 0, 0});  // exactly hero_atk_dis away
  attack(pc, true);
  h->lock_id = 9;
  steps(1);
  EXPECT_NEAR(h->entity().position().x, 12 * kStep, 1e-4f);
  EXPECT_NEAR(h->entity().rotation(), 0.f, 1e-3f);

  // A little nearer: it neither moves nor turns.
  h->entity().set_position({0.01f, 0, 0});
  h->entity().set_rotation(33);
  steps(5);
  EXPECT_NEAR(h->entity().position().x, 0.01f, 1e-5f);
  EXPECT_FLOAT_EQ(h->entity().rotation(), 33.f);
}

TEST_F(HeroTest, SlotsFollowTheSiblingIndexAndKeepTheCommandersFacing) {
  Player_Control* pc = commander({}, false);
  pc->entity().set_rotation(180);  // facing -x: slot 0 is still on +y in the world
  Hero_Status* h[3] = {hero(pc, kSword), hero(pc, kSword), hero(pc, kSword)};
  steps(150);
  for (int k = 0; k < 3; ++k) {
    const Vec3 want = pc->vector3_Cicle[static_cast<size_t>(k)];
    EXPECT_NEAR(h[k]->entity().position().x, want.x, 2e-3f) << k;
    EXPECT_NEAR(h[k]->entity().position().y, want.y, 2e-3f) << k;
    EXPECT_NEAR(h[k]->entity().rotation(), 180.f, 1e-3f) << k;
  }
  w.Destroy(&h[0]->entity());
  steps(150);
  for (int k = 1; k < 3; ++k) {
    const Vec3 want = pc->vector3_Cicle[static_cast<size_t>(k - 1)];
    EXPECT_NEAR(h[k]->entity().position().x, want.x, 2e-3f) << k;
    EXPECT_NEAR(h[k]->entity().position().y, want.y, 2e-3f) << k;
  }
}

// A sword hero of one player walks into a gun hero of another that holds still (its target in
// range): the gun hero loses atk × dt per step of contact, the sword hero nothing; both bars show.
struct ContactTest : HeroTest {
  Player_Control* a = nullptr;
  Player_Control* b = nullptr;
  Hero_Status* sword = nullptr;
  Hero_Status* gun = nullptr;
  void SetUp() override {
    HeroTest::SetUp();
    a = commander({0, -3, 0}, true);  // its slot 0 is at the origin
    b = commander({60, 60, 0}, false);
    sword = hero(a, kSword);
    gun = hero(b, kGun);
    gun->entity().set_position({0.8f, 0, 0});
    mark(40, {3, 0, 0});
    attack(b, true);
    gun->lock_id = 40;
  }
};

TEST_F(ContactTest, SwordContactCostsHealthPerSecondAndGunContactNone) {
  steps(40);
  EXPECT_FLOAT_EQ(sword->hero_hp, 100.f);
  EXPECT_LT(gun->hero_hp, 80.f);
  EXPECT_GT(gun->hero_hp, 80.f - 30 * 40 * kStep - 1e-3f);  // at most atk × dt per step
  EXPECT_TRUE(sword->scr_canvasobj->show);
  EXPECT_TRUE(gun->scr_canvasobj->show);
}

TEST_F(ContactTest, HealthExactlyZeroKillsOnceAndPaysTheKiller) {
  gun->hero_hp = 30 * kStep;  // one step of contact takes exactly this
  Ref<Entity> victim = gun->entity().ref();
  const float food = a->food;
  steps(40);
  EXPECT_FALSE(victim.alive());
  EXPECT_FLOAT_EQ(a->food - food, 20.f);
  EXPECT_FLOAT_EQ(a->ston, food + 20.f);
  EXPECT_EQ(a->player_score, 10);
  EXPECT_FLOAT_EQ(a->gold, 0.f);
}

TEST_F(ContactTest, CommanderTakesASwordHerosDamageThroughItsReachButNotAGunHeros) {
  // The other player's gun hero stands on commander a; then a sword hero of b does.
  gun->entity().set_position({0, -3, 0});
  const float hp = a->player_hp;
  steps(10);
  EXPECT_FLOAT_EQ(a->player_hp, hp);
  Hero_Status* bsword = hero(b, kSword);
  mark(41, a->entity().position());
  bsword->lock_id = 41;
  bsword->entity().set_position({0.5f, -3, 0});
  steps(20);
  EXPECT_LT(a->player_hp, hp);
}

TEST_F(HeroTest, ProjectilesFlyHitEnemiesAndPassThroughTheirOwnSide) {
  Player_Control* a = commander({0, 0, 0}, true);
  Player_Control* b = commander({60, 60, 0}, false);
  Hero_Status* shooter = hero(a, kGun);
  Hero_Status* friendly = hero(a, kSword);
  Hero_Status* enemy = hero(b, kSword);
  steps(1);
  shooter->entity().set_position({0, 10, 0});

  shooter->SAMM(90);
  std::vector<Entity*> amm = w.FindAllWithTag(tag::kAmm);
  ASSERT_EQ(amm.size(), 1u);
  ScrAmm* s = amm[0]->Get<ScrAmm>();
  EXPECT_EQ(s->player_ref.get(), &a->entity());
  EXPECT_FLOAT_EQ(s->atk, 15.f);
  const Vec2 v = amm[0]->Get<Rigidbody>()->velocity();
  EXPECT_NEAR(v.x, 0.f, 1e-4f);
  EXPECT_NEAR(v.y, 20.f, 1e-4f);
  steps(10);  // 0.2 s
  EXPECT_NEAR(amm[0]->position().y, 14.f, 0.05f);

  // Own hero in the path: untouched, and the projectile flies on.
  friendly->entity().set_position(amm[0]->position() + Vec3{0, 0.5f, 0});
  steps(3);
  EXPECT_FLOAT_EQ(friendly->hero_hp, 100.f);
  ASSERT_EQ(w.FindAllWithTag(tag::kAmm).size(), 1u);

  // Enemy hero in the path: loses atk once, the projectile is gone.
  Ref<Entity> shot = amm[0]->ref();
  enemy->entity().set_position(amm[0]->position() + Vec3{0, 1, 0});
  steps(5);
  EXPECT_FLOAT_EQ(enemy->hero_hp, 100.f - 15.f);
  EXPECT_FALSE(shot.alive());

  // A shot that hits nothing is gone after 5 s.
  shooter->SAMM(0);
  Ref<Entity> stray = w.FindAllWithTag(tag::kAmm).at(0)->ref();
  steps(245);  // 4.9 s
  EXPECT_TRUE(stray.alive());
  steps(10);
  EXPECT_FALSE(stray.alive());
}

TEST_F(HeroTest, LocalGunHeroShootsTheNearestDetectedEntityInRangeEveryTwoSeconds) {
  Player_Control* pc = commander({0, 0, 0}, true);
  Hero_Status* h = hero(pc, kGun);  // its shots are due 1 s, 3 s, 5 s ... after it started
  h->hero_atk_dis = 12;
  steps(100);  // t = 2 s, standing in slot 0 at (0, 3); the shot at 1 s found no attack
  EXPECT_TRUE(w.FindAllWithTag(tag::kAmm).empty());
  mark(60, {0, -10, 0}, true);  // detected, but farther from the hero
  mark(61, {8, 3, 0}, true);
  pc->sensor->Pulse();
  w.input().SetButton("Atk", true);
  steps(55);  // past t = 3 s
  std::vector<Entity*> amm = w.FindAllWithTag(tag::kAmm);
  ASSERT_EQ(amm.size(), 1u);
  EXPECT_EQ(h->lock_id, 61);  // the commander pointed it at the entity nearest to it
  // It flies at 20 units per second straight at the near one.
  const Vec2 v = amm[0]->Get<Rigidbody>()->velocity();
  EXPECT_NEAR(v.length(), 20.f, 1e-3f);
  const Vec2 to = Vec2{8, 3} - amm[0]->position().xy();
  EXPECT_NEAR(angle_of(v), angle_of(to), 0.1f);
  steps(100);  // past t = 5 s: the second shot; the first still flies
  EXPECT_EQ(w.FindAllWithTag(tag::kAmm).size(), 2u);
}

}  // namespace

namespace {

// Every number the game takes from the wire on its own read paths: the commander's `player_hp`, the
// hero's `hero_hp` and the SAMM angle. A value that is not finite is ignored with a log line, and
// what follows it in the stream is still read.
TEST_F(HeroTest, NonFiniteNumbersFromTheWireAreIgnoredWithALogLine) {
  Player_Control* pc = commander({0, 0, 0}, false);
  Hero_Status* gun = hero(pc, kGun);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    bool finite;
  };
  for (const Case c : {Case{nan, false}, Case{inf, false}, Case{-inf, false}, Case{-3e38f, true}, Case{42.5f, true}}) {
    SCOPED_TRACE(c.v);
    w.Frame(2);  // past the refusal logs' period: each refusal is logged
    pc->player_hp = 77;
    gun->hero_hp = 55;
    gun->lock_id = -1;
    LogCapture log;
    set_log_console(false);

    size_t at = 0;
    ASSERT_TRUE(pc->OnReadStream({net::Value(c.v), net::Value(std::string("text"))}, at));
    EXPECT_EQ(at, 1u);  // passed over: the hero position text after it is read next
    EXPECT_EQ(pc->player_hp, c.finite ? c.v : 77.f);
    EXPECT_EQ(log.contains_error(stream::kPlayerHp), !c.finite);

    at = 0;
    ASSERT_TRUE(gun->OnReadStream({net::Value(c.v), net::Value(int32_t{61})}, at));
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(gun->hero_hp, c.finite ? c.v : 55.f);
    EXPECT_EQ(gun->lock_id, 61);
    EXPECT_EQ(log.contains_error(stream::kHeroHp), !c.finite);

    for (Entity* e : w.FindAllWithTag(tag::kAmm)) w.Destroy(e);
    w.Frame(0);
    gun->SAMM(c.v);
    const auto amm = w.FindAllWithTag(tag::kAmm);
    EXPECT_EQ(amm.size(), c.finite ? 1u : 0u);
    for (const Entity* e : amm) EXPECT_TRUE(std::isfinite(e->rotation()));
    EXPECT_EQ(log.contains_error(msg::kSAMM.name), !c.finite);
    set_log_console(true);
  }

  // The hero position text: a number beyond a float's range spoils the text for this client's one
  // hero instead of placing it at 0 (or at infinity).
  Player_Bot* bot = pc->entity().Get<Player_Bot>();
  ASSERT_NE(bot, nullptr);
  LogCapture log;
  set_log_console(false);
  bot->ReadText(std::string(60, '9') + ".0" + hero_text::Token(1) + hero_text::Token(2));
  set_log_console(true);
  EXPECT_TRUE(bot->new_pos.empty());
  EXPECT_TRUE(log.contains_error("does not decode"));
  bot->ReadText(hero_text::Encode({{3, 4, 5}}));
  ASSERT_EQ(bot->new_pos.size(), 1u);
  EXPECT_EQ(bot->new_pos[0], (Vec3{3, 4, 5}));
}

}  // namespace

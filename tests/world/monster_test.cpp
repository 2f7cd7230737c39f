// Monsters in a headless world with real Box2D, outside any room (this client decides everything):
// figures by level, death by hits and contact, locks and chase bursts, the contact damage they
// deal, the bar, and instantiation data that does not fit.
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "content/content.h"
#include "content/heroes.h"
#include "content/monster.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"
#include "ui/FollowTarget.h"
#include "world/Moster_Status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>
#include "tests/support/temp_dir.h"

using namespace plat;

namespace {

constexpr float kStep = World::kFixedStep;
constexpr int kSword = 0, kGun = 1;
constexpr float kBaseHp = 100, kBaseAtk = 5;

struct MonsterTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  std::vector<int> unlocked;  // addHero calls, in order

  void SetUp() override {
    auto data = std::make_unique<Scr_GameData>();
    data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}};
    hero_data sword;
    sword.hero_hp = kBaseHp;
    sword.hero_atk = kBaseAtk;
    sword.hero_atk_dis = 3;
    sword.hero_spr = {"sprites/hero_knight.png"};
    hero_data gun;
    gun.hero_hp = 80;
    gun.hero_atk = 15;
    gun.hero_atk_dis = 5;
    gun.hero_type = Scr_Type::heroType::gun;
    gun.objAmm = {"Amm/Arrow"};
    gun.hero_spr = {"sprites/hero_archer.png"};
    data->herogame_data = {sword, gun};
    Match_Context::Of(w).catalogue = std::move(data);
    System::override_platform(System::Platform::desktop);
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
    RegisterMonsterTemplates(templates);
    Match_Context::Of(w).links.addHero = [this](int idd) { unlocked.push_back(idd); };
    w.Create("Main Camera")->Add<Camera>()->main = true;
    w.Create("MapMon")->tag = tag::kMapMon;
  }
  void TearDown() override { System::override_platform(std::nullopt); }

  Moster_Status* monster(Vec3 at, int kind, int level) {
    Entity* e = w.Instantiate(path::kMonster, at, 0);
    auto* m = e->Get<Moster_Status>();
    EXPECT_TRUE(m->Setup({net::Value(int32_t{kind}), net::Value(int32_t{level})}));
    w.Frame(0);
    return m;
  }
  Player_Control* commander(Vec3 at) {
    Entity* e = w.Instantiate(path::kPlayer, at, 0);
    w.Frame(0);
    return e->Get<Player_Control>();
  }
  // A hero of `pc` standing at `at`: its own walking is switched off so it stays in the contact.
  Hero_Status* hero(Player_Control* pc, int kind, Vec3 at) {
    auto* h = w.Instantiate(path::kHero)->Get<Hero_Status>();
    EXPECT_TRUE(h->Setup(&pc->entity(), kind));
    w.Frame(0);
    h->set_enabled(false);
    h->entity().set_position(at);
    return h;
  }
  // A projectile of `shooter` at `at`, as a SAMM makes it, standing still.
  Entity* projectile(Player_Control* shooter, Vec3 at, float atk) {
    Entity* e = w.Create("Amm");
    e->tag = tag::kAmm;
    e->set_position(at);
    e->Add<Rigidbody>(Rigidbody::Type::dynamic);
    Collider::Circle(*e, 0.2f, true);
    auto* a = e->Add<ScrAmm>();
    a->atk = atk;
    a->player_ref = shooter->entity().ref();
    return e;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) w.Frame(kStep);
  }
  static bool attacking(const Moster_Status* m) { return m->anim.get() && m->anim->GetBool(anim::kAtk); }
};

TEST_F(MonsterTest, FiguresGrowByWholeStepsOf300Levels) {
  struct Row {
    int level;
    float hp;
    float atk;
  };
  const Row rows[] = {{30, 100, 8},      {299, 100, 34.9f}, {300, 200, 35},
                      {599, 200, 64.9f}, {600, 300, 65},    {999, 400, 104.9f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    Moster_Status* m = monster({0, 0, 0}, kSword, r.level);
    EXPECT_FLOAT_EQ(m->hp, r.hp);
    EXPECT_FLOAT_EQ(m->hpmax, r.hp);
    EXPECT_NEAR(m->atk, r.atk, 1e-4f);
    EXPECT_FLOAT_EQ(m->slider_hp->max_value, r.hp);
    EXPECT_FLOAT_EQ(m->slider_hp->value, r.hp);
    EXPECT_EQ(m->text_name->text, "LV" + std::to_string(r.level));
    EXPECT_EQ(m->spr->sprite.path, "sprites/hero_knight.png");
    EXPECT_EQ(m->entity().parent(), w.FindWithTag(tag::kMapMon));
    EXPECT_EQ(m->entity().tag, tag::kMonster);
    w.Destroy(&m->entity());
  }
  Moster_Status* g = monster({0, 0, 0}, kGun, 30);
  EXPECT_EQ(g->spr->sprite.path, "sprites/hero_archer.png");
  EXPECT_EQ(g->hero_type, Scr_Type::heroType::gun);
  EXPECT_EQ(g->objAmm.path, "Amm/Arrow");
  EXPECT_FLOAT_EQ(g->hero_atk_dis, 5.f);
}

TEST_F(MonsterTest, HitsThatBringHpToZeroKillOnceAndPayTheKiller) {
  struct Row {
    const char* name;
    std::vector<float> hits;  // projectiles landing in the same step
    bool dies;
  };
  const Row rows[] = {
      {"exactly zero", {kBaseHp}, true},
      {"just short", {kBaseHp - 0.5f}, false},
      {"two killing hits in one step", {kBaseHp, kBaseHp}, true},
  };
  const int level = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unlocked.clear();
    Player_Control* killer = commander({-30, 0, 0});
    Moster_Status* m = monster({10, 0, 0}, kSword, level);
    const Ref<Entity> ref = m->entity().ref();
    const float food = killer->food, wood = killer->wood;
    const int score = killer->player_score;
    std::vector<Ref<Entity>> shots;
    for (float atk : r.hits) shots.push_back(projectile(killer, {10, 0, 0}, atk)->ref());
    steps(1);
    // Destroyed where it hit; a second one in the same step may find no monster left to hit.
    size_t spent = 0;
    for (const Ref<Entity>& s : shots) spent += s.alive() ? 0 : 1;
    EXPECT_GE(spent, 1u);
    EXPECT_EQ(ref.alive(), !r.dies);
    const int pays = r.dies ? 1 : 0;
    EXPECT_EQ(unlocked, std::vector<int>(static_cast<size_t>(pays), kSword));
    EXPECT_FLOAT_EQ(killer->food - food, static_cast<float>(pays * 2 * (level + 10)));
    EXPECT_FLOAT_EQ(killer->wood - wood, static_cast<float>(pays * 2 * (level + 10)));
    EXPECT_EQ(killer->player_score - score, pays * (level + 10));
    if (!r.dies) {
      EXPECT_FLOAT_EQ(m->hp, 0.5f);
      EXPECT_FLOAT_EQ(m->slider_hp->value, 0.5f);
      EXPECT_EQ(m->player_lock.get(), &killer->entity());  // the shooter's commander, not the projectile
      EXPECT_TRUE(m->move_bool);
      w.Destroy(&m->entity());
    }
    w.Destroy(&killer->entity());
    w.Frame(0);
  }
}

TEST_F(MonsterTest, SwordHeroHurtsByContactAndGunHeroOnlyLocks) {
  for (int kind : {kSword, kGun}) {
    SCOPED_TRACE(kind);
    Player_Control* pc = commander({-30, 0, 0});
    Moster_Status* m = monster({10, 0, 0}, kSword, 300);
    Hero_Status* h = hero(pc, kind, {11.3f, 0, 0});
    const int n = 20;
    steps(n);
    EXPECT_EQ(m->player_lock.get(), &h->entity());
    EXPECT_EQ(m->player_lockHero.get(), &pc->entity());
    EXPECT_TRUE(m->move_bool);
    EXPECT_TRUE(attacking(m));
    EXPECT_TRUE(m->IsInvoking("setMove"));
    if (kind == kSword) {  // 5 per second, at most n steps of contact
      EXPECT_LT(m->hp, m->hpmax);
      EXPECT_GE(m->hp, m->hpmax - kBaseAtk * kStep * n - 1e-3f);
    } else {
      EXPECT_FLOAT_EQ(m->hp, m->hpmax);
    }
    EXPECT_FLOAT_EQ(m->slider_hp->value, m->hp);
    // What the touching hero loses per second: 5 + 300 × 0.1.
    EXPECT_NEAR(Match_Context::Of(w).monster_atk(m->entity()).value_or(0), 35.f, 1e-4f);
    w.Destroy(&pc->entity());
    w.Destroy(&m->entity());
    w.Frame(0);
  }
}

TEST_F(MonsterTest, AnotherBodysContactLocksOntoItForFiveSecondsAndHurtsACommander) {
  Player_Control* pc = commander({0, 0, 0});
  Moster_Status* m = monster({1.5f, 0, 0}, kSword, 30);  // bodies of radius 0.9 and 0.9 overlap
  const float hp = pc->player_hp;
  steps(10);
  EXPECT_EQ(m->player_lock.get(), &pc->entity());
  EXPECT_EQ(m->player_lockHero.get(), nullptr);
  EXPECT_TRUE(m->move_bool);
  EXPECT_TRUE(attacking(m));
  EXPECT_FLOAT_EQ(m->hp, m->hpmax);  // a commander's body does no harm
  EXPECT_LT(pc->player_hp, hp);      // 8 per second through the monster's reach
  EXPECT_GE(pc->player_hp, hp - m->atk * kStep * 10 - 1e-3f);

  // The burst ends 5 s after the touch; the lock stays. Move the commander away first.
  pc->entity().set_position({-40, 0, 0});
  steps(static_cast<int>(5 / kStep));
  EXPECT_FALSE(m->move_bool);
  EXPECT_FALSE(attacking(m));
  EXPECT_EQ(m->player_lock.get(), &pc->entity());
  const Vec3 rest = m->entity().position();
  steps(10);  // no burst: it stands still
  EXPECT_FLOAT_EQ(m->entity().position().x, rest.x);
}

TEST_F(MonsterTest, ChasePassesToTheCommanderWhenTheLockedHeroGoesAndTheBarStaysUpright) {
  Player_Control* pc = commander({-20, 0, 0});
  Moster_Status* m = monster({10, 0, 0}, kSword, 999);
  Hero_Status* h = hero(pc, kSword, {11.3f, 0, 0});
  steps(5);
  ASSERT_EQ(m->player_lock.get(), &h->entity());
  ASSERT_EQ(m->player_lockHero.get(), &pc->entity());
  w.Destroy(&h->entity());
  w.Frame(0);
  const Vec3 from = m->entity().position();
  const float d0 = std::hypot(from.x - pc->entity().position().x, from.y - pc->entity().position().y);
  const int n = 25;
  steps(n);
  const Vec3 at = m->entity().position(), to = pc->entity().position();
  const float d1 = std::hypot(at.x - to.x, at.y - to.y);
  EXPECT_NEAR(d0 - d1, Moster_Status::kChaseSpeed * kStep * n, 0.05f);  // 5 units per second
  EXPECT_NEAR(m->entity().rotation(), Moster_Status::XLookRotation2D(to, at), 0.5f);
  EXPECT_GT(std::fabs(m->entity().rotation()), 90.f);  // it faces the commander, behind it in x
  // The bar keeps level, one unit below.
  const Entity* bar = m->canvasObj.get();
  ASSERT_NE(bar, nullptr);
  EXPECT_NEAR(bar->rotation(), 0.f, 1e-4f);
  EXPECT_NEAR(bar->position().x, at.x, 1e-4f);
  EXPECT_NEAR(bar->position().y, at.y - 1, 1e-4f);
}

TEST_F(MonsterTest, KillerThatNoLongerExistsBringsNoUnlockAndNoRewardYetTheMonsterDies) {
  Player_Control* gone = commander({-30, 0, 0});
  Player_Control* bystander = commander({30, 30, 0});
  Hero_Status* h = hero(gone, kSword, {11.3f, 0, 0});
  h->entity().SetParent(nullptr);  // the hero outlives its commander
  w.Destroy(&gone->entity());
  w.Frame(0);
  ASSERT_EQ(h->player_ref.get(), nullptr);
  Moster_Status* m = monster({10, 0, 0}, kSword, 30);
  m->hp = 0.05f;  // one step of the hero's 5 per second finishes it
  const Ref<Entity> ref = m->entity().ref();
  const float food = bystander->food;
  steps(3);
  EXPECT_FALSE(ref.alive());
  EXPECT_TRUE(unlocked.empty());
  EXPECT_FLOAT_EQ(bystander->food, food);
}

TEST_F(MonsterTest, InstantiationDataThatDoesNotFitLeavesAnInertMonsterWithALogLine) {
  using V = net::Value;
  struct Row {
    const char* name;
    net::ValueList data;
    const char* logged;
  };
  const Row rows[] = {
      {"no data", {}, "is not [kind, level]"},
      {"one value", {V(int32_t{0})}, "is not [kind, level]"},
      {"three values", {V(int32_t{0}), V(int32_t{30}), V(int32_t{1})}, "is not [kind, level]"},
      {"a float level", {V(int32_t{0}), V(30.f)}, "is not [kind, level]"},
      {"a text kind", {V(std::string("0")), V(int32_t{30})}, "is not [kind, level]"},
      {"kind below the catalogue", {V(int32_t{-1}), V(int32_t{30})}, "kind -1 is no hero kind"},
      {"kind beyond the catalogue", {V(int32_t{2}), V(int32_t{30})}, "kind 2 is no hero kind"},
      {"level 29", {V(int32_t{0}), V(int32_t{29})}, "level 29 is outside 30..999"},
      {"level 1000", {V(int32_t{0}), V(int32_t{1000})}, "level 1000 is outside 30..999"},
      {"lowest level", {V(int32_t{std::numeric_limits<int32_t>::min()}), V(int32_t{0})}, "is outside"},
  };
  Player_Control* pc = commander({0, 0, 0});
  set_log_console(false);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    auto* m = w.Instantiate(path::kMonster, {1.5f, 0, 0}, 0)->Get<Moster_Status>();
    EXPECT_FALSE(m->Setup(r.data));
    EXPECT_TRUE(log.contains_error(r.logged));
    EXPECT_TRUE(log.contains_error("left inert"));
    EXPECT_FALSE(m->entity().active_self());
    EXPECT_EQ(m->idd, -1);
    EXPECT_FALSE(Match_Context::Of(w).monster_atk(m->entity()).has_value());
    const float hp = pc->player_hp;
    steps(5);  // touching the commander's spot, yet nothing happens and nothing breaks
    EXPECT_FLOAT_EQ(pc->player_hp, hp);
    EXPECT_EQ(m->player_lock.get(), nullptr);
    w.Destroy(&m->entity());
  }
  set_log_console(true);
}

TEST_F(MonsterTest, StreamReadsSetHpAndTheBarAndPassOverNumbersThatAreNotFinite) {
  Moster_Status* m = monster({0, 0, 0}, kSword, 30);
  size_t at = 0;
  ASSERT_TRUE(m->OnReadStream({net::Value(42.5f)}, at));
  EXPECT_EQ(at, 1u);
  EXPECT_FLOAT_EQ(m->hp, 42.5f);
  EXPECT_FLOAT_EQ(m->slider_hp->value, 42.5f);
  set_log_console(false);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    LogCapture log;
    at = 0;
    EXPECT_TRUE(m->OnReadStream({net::Value(bad)}, at));
    EXPECT_EQ(at, 1u);
    EXPECT_FLOAT_EQ(m->hp, 42.5f);
    w.Frame(1.5f);  // past the log's period
    EXPECT_TRUE(log.contains_error("is not a finite number"));
  }
  set_log_console(true);
  at = 0;
  EXPECT_FALSE(m->OnReadStream({net::Value(int32_t{3})}, at));  // not a float: the block does not fit
}

// The designer values: the shipped file reads cleanly; a broken field is named and its built-in
// value kept, while the fields beside it still count.
struct MonsterValuesTest : ::testing::Test {
  testsupport::TempDir own{"arena-monster"};
  std::filesystem::path dir = own.path();
  std::string previous = asset_root();
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir / "templates");
  }
  void TearDown() override { set_asset_root(previous); }
  std::vector<std::string> read(const std::string& text, Monster_Values& out) {
    std::ofstream(dir / "templates" / "Monster.json") << text;
    set_asset_root(dir.string());
    std::vector<std::string> errors;
    out = ReadMonsterValues(&errors);
    return errors;
  }
};

TEST_F(MonsterValuesTest, ShippedValuesReadWithoutErrors) {
  std::vector<std::string> errors;
  const Monster_Values v = ReadMonsterValues(&errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_GT(v.size, Hero_Values{}.size);  // drawn larger than a hero
}

TEST_F(MonsterValuesTest, ABrokenFieldIsNamedAndKeepsItsBuiltInValue) {
  const Monster_Values defaults;
  struct Row {
    const char* text;
    const char* named;
  };
  const Row rows[] = {
      {R"({"size": "big", "density": 3})", "templates/Monster.json: size"},
      {R"({"size": -1, "density": 3})", "templates/Monster.json: size is"},
      {R"({"size": 0, "density": 3})", "templates/Monster.json: size is"},
      {R"({"minimap_marker": {"sprite": "sprites/none.png"}, "density": 3})",
       "minimap_marker.sprite names sprites/none.png"},
      {R"({"ring": {"color": {"r": 2}}, "density": 3})", "ring.color.r is outside 0..1"},
      {R"({"bar": 4, "density": 3})", "templates/Monster.json: bar"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Monster_Values v;
    const std::vector<std::string> errors = read(r.text, v);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(r.named), std::string::npos) << errors[0];
    EXPECT_FLOAT_EQ(v.size, defaults.size);
    EXPECT_FLOAT_EQ(v.ring_color.r, defaults.ring_color.r);
    EXPECT_EQ(v.marker_sprite.path, defaults.marker_sprite.path);
    EXPECT_FLOAT_EQ(v.density, 3.f);
  }
  Monster_Values v;
  EXPECT_FALSE(read("{", v).empty());  // not JSON: reported, built-in values
  EXPECT_FLOAT_EQ(v.size, defaults.size);
}

}  // namespace

namespace {

// A monster's level, on the field, takes the colour of its danger to the local player's army as the
// army grows: deadly to a commander alone, even against one hero, easy against ten.
TEST_F(MonsterTest, LevelShowsTheDangerToTheLocalArmyBeforeATouch) {
  w.Find("Main Camera")->Add<FollowTarget>();
  w.Frame(0);
  Player_Control* pc = commander({0, 0, 0});
  ASSERT_EQ(Match_Context::Of(w).follow->target.get(), &pc->entity());
  Moster_Status* m = monster({60, 0, 0}, 0, 30);  // 100 hp, 8 damage a second
  const auto after_a_look = [&] {
    for (int i = 0; i < 20; ++i) w.Frame(0.05f);  // a second: two looks
    return m->text_name->color;
  };
  EXPECT_EQ(after_a_look(), Moster_Status::DangerColor(Moster_Status::Danger::deadly)) << "no heroes";
  hero(pc, 0, {-60, 0, 0});
  EXPECT_EQ(after_a_look(), Moster_Status::DangerColor(Moster_Status::Danger::even)) << "one hero: 20 s against 37 s";
  for (int i = 0; i < 9; ++i) hero(pc, 0, {-60, static_cast<float>(i), 0});
  EXPECT_EQ(after_a_look(), Moster_Status::DangerColor(Moster_Status::Danger::easy)) << "ten heroes";
}

// The colour of a monster's level tells the player, before any touch, how a fight would go: the
// army's seconds to bring it down against its seconds to bring the army down.
TEST(MonsterDanger, ComparesTheSecondsEachSideNeedsToWin) {
  using D = Moster_Status::Danger;
  struct Case {
    const char* what;
    float hp, atk, army_hp, army_dps;
    D danger;
  };
  const Case cases[] = {
      {"a weak monster: 10 s to kill it, 100 s for it to win", 100, 3, 300, 10, D::easy},
      {"even: 30 s against 30 s", 300, 10, 300, 10, D::even},
      {"strong: 100 s against 20 s", 1000, 15, 300, 10, D::deadly},
      {"no heroes: nothing hurts it", 100, 3, 300, 0, D::deadly},
      {"a monster that does no harm", 100, 0, 300, 1, D::easy},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Moster_Status::DangerOf(c.hp, c.atk, c.army_hp, c.army_dps), c.danger) << c.what;
  EXPECT_NE(Moster_Status::DangerColor(D::easy), Moster_Status::DangerColor(D::deadly));
}

}  // namespace

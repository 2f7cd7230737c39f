// The recruit and build panels, the info panel and the end panel in a headless world with injected
// time and input: unlocking order and identity by sprite, hot keys by position, the purchase rules,
// the info panel's fixed 3 s, the end of the local player's match, exit pressed twice.
#include "buildings/CreHome.h"
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/buildings.h"
#include "content/content.h"
#include "content/heroes.h"
#include "content/match.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/Match_Hint.h"
#include "panels/UI_Detail.h"
#include "panels/UI_Hero.h"
#include "panels/UI_Menu.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

#include "tests/support/local_room.h"
#include "tests/support/match_content.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// Builds one catalogue entry. The four costs are adjacent integers in the order food, wood, ston,
// gold, so a swapped pair still compiles: hero("h2.png", 80, 20, 0, 30, 0, 0) has 80 hp, 20 attack
// and costs 30 wood only.
hero_data hero(const char* spr, float hp, float atk, std::int32_t food, std::int32_t wood, std::int32_t ston,
               std::int32_t gold) {
  hero_data h;
  h.hero_spr = {spr};
  h.hero_hp = hp;
  h.hero_atk = atk;
  h.food = food;
  h.wood = wood;
  h.ston = ston;
  h.gold = gold;
  return h;
}

std::unique_ptr<Scr_GameData> catalogue(int hero_kinds) {
  auto d = std::make_unique<Scr_GameData>();
  d->KeyHero = {"1", "2", "3", "4", "5", "6", "7", "8"};
  d->color = {{1, 1, 1, 1}, {1, 0, 0, 1}};
  const hero_data all[] = {
      hero("h0.png", 100, 10, 10, 0, 0, 0), hero("h1.png", 120, 12.5f, 5, 5, 5, 5),
      hero("h2.png", 80, 20, 0, 30, 0, 0),  hero("h3.png", 60, 8, 1, 1, 1, 1),
      hero("h4.png", 90, 9, 0, 0, 40, 0),   hero("h3.png", 70, 7, 2, 2, 2, 2),  // shares kind 3's sprite
      hero("h6.png", 50, 5, 0, 0, 0, 1),
  };
  for (int i = 0; i < hero_kinds; ++i) d->herogame_data.push_back(all[i]);
  home_data farm;
  farm.home_spr = {"farm.png"};
  farm.home_obj = {"Home/Fram"};
  farm.food = 0;
  farm.wood = 50;
  d->homegame_data = {farm};
  return d;
}

struct PanelsTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  UI_Hero* ui = nullptr;
  Home_Template fram_;  // the one building kind, a farm of at most 3

  void SetUp() override { open(7); }
  void TearDown() override { System::override_platform(std::nullopt); }
  Match_Context& match() { return Match_Context::Of(w); }

  void open(int hero_kinds) {
    match().catalogue = catalogue(hero_kinds);
    testsupport::register_match_content(templates);
    w.Create("HomeMe")->tag = tag::kHomeMe;
    fram_.name = home_kind::kFram;
    fram_.homeName = home_kind::kFram;
    fram_.tag = "Fram";
    fram_.homeMax = 3;
    fram_.hp = fram_.hpmax = 400;
    BuildMatchInterface(w, {fram_});
    ui = match().hero_panels;
    w.Frame(0);  // the panels open
  }
  Player_Control* commander() {
    Entity* e = w.Instantiate(path::kPlayer, {}, 0);
    auto* pc = e->Get<Player_Control>();
    w.Frame(0);  // starts: the panels' player is set
    return pc;
  }
  std::vector<int> recruit_kinds() const {
    std::vector<int> kinds;
    for (Entity* c : ui->panel_hero->children()) kinds.push_back(c->Get<SlotHero>()->Idd);
    return kinds;
  }
  std::string detail_text() { return match().detail->txt_hero->text; }
  bool detail_shown() { return match().detail->main->active_self(); }
};

TEST_F(PanelsTest, OpeningSetComesInOrderTwoZeroOneThreeFourAndKeysFollowThePlace) {
  EXPECT_EQ(recruit_kinds(), (std::vector<int>{2, 0, 1, 3, 4}));
  ui->addHero(5);  // shares kind 3's sprite: already unlocked
  ui->addHero(2);  // present
  ui->addHero(7);  // beyond the catalogue
  ui->addHero(-1);
  EXPECT_EQ(recruit_kinds(), (std::vector<int>{2, 0, 1, 3, 4}));
  ui->addHero(6);  // unlocked mid-match: the next key by position
  w.Frame(0);
  EXPECT_EQ(recruit_kinds(), (std::vector<int>{2, 0, 1, 3, 4, 6}));
  const auto& slots = ui->panel_hero->children();
  for (size_t i = 0; i < slots.size(); ++i) {
    const SlotHero* s = slots[i]->Get<SlotHero>();
    EXPECT_EQ(s->Key, match().Catalogue()->KeyHero[i]);
    EXPECT_EQ(slots[i]->child(1)->Get<UiText>()->text, s->Key);
    EXPECT_EQ(s->hero_spr->sprite, match().Catalogue()->herogame_data[static_cast<size_t>(s->Idd)].hero_spr);
  }
  // Build slots: one per building kind, no hot key.
  ASSERT_EQ(ui->panel_home->child_count(), 1);
  const SlotHero* b = ui->panel_home->child(0)->Get<SlotHero>();
  EXPECT_EQ(b->Idd_name, slot_kind::kHome);
  EXPECT_TRUE(b->Key.empty());
  EXPECT_NE(ui->panel_home->child(0)->Get<UiPointerDown>(), nullptr);
}

TEST_F(PanelsTest, SmallCataloguesOpenWithWhatExists) {
  struct Case {
    int kinds;
    std::vector<int> order;
  };
  for (const Case& c : {Case{2, {0, 1}}, Case{3, {2, 0, 1}}}) {
    World other{templates, scenes};
    Match_Context::Of(other).catalogue = catalogue(c.kinds);
    BuildMatchInterface(other, {});
    other.Frame(0);
    std::vector<int> kinds;
    for (Entity* s : Match_Context::Of(other).hero_panels->panel_hero->children())
      kinds.push_back(s->Get<SlotHero>()->Idd);
    EXPECT_EQ(kinds, c.order) << c.kinds << " kinds";
  }
}

TEST_F(PanelsTest, RecruitPaysExactCostsAndRefusesAFullContainerButShowsTheKind) {
  ui->CreHero(1);  // no commander: nothing at all
  EXPECT_FALSE(detail_shown());

  Player_Control* pc = commander();
  pc->food = 5;
  pc->wood = 5;
  pc->ston = 5;
  pc->gold = 5;  // exactly kind 1's costs
  ui->CreHero(1);
  EXPECT_EQ(pc->hero->child_count(), 1);
  EXPECT_EQ(pc->food + pc->wood + pc->ston + pc->gold, 0.f);
  Entity* h = pc->hero->child(0);
  EXPECT_EQ(h->tag, tag::kHero);
  EXPECT_EQ(h->layer, Layers::Index(layer::kHeroMe));
  EXPECT_EQ(h->local_position(), (Vec3{}));
  EXPECT_EQ(detail_text(), "HP 120 ATK 12.5");
  EXPECT_EQ(match().detail->txt_wood->text, "5");
  EXPECT_EQ(match().detail->txt_max->text, "");
  EXPECT_TRUE(detail_shown());

  ui->CreHero(1);  // broke now: refused
  EXPECT_EQ(pc->hero->child_count(), 1);

  pc->food = pc->wood = pc->ston = pc->gold = 1000;
  pc->heroMax = 2;
  ui->CreHero(0);
  ui->CreHero(0);  // the container holds heroMax: refused, nothing paid
  EXPECT_EQ(pc->hero->child_count(), 2);
  EXPECT_EQ(pc->food, 990.f);

  // The resource display on the next physics step.
  w.Frame(World::kFixedStep);
  EXPECT_EQ(ui->txt_Max->text, "2/2");
  EXPECT_EQ(ui->txt_Food->text, "990");
}

// A recruit in a room, outside a room (a run without a relay) and where the hero cannot be made:
// the costs are paid exactly when a working hero of this player stands under the commander, one
// that walks to its ring slot; a failed creation costs nothing and leaves no hero behind.
TEST(Recruit, PaysOnlyForAWorkingHeroUnderTheCommander) {
  enum class Hero { real, missing, without_behaviour };
  struct Case {
    const char* name;
    bool in_room;
    Hero hero;
    bool paid;
  };
  const Case cases[] = {
      {"in a room", true, Hero::real, true},
      {"outside a room", false, Hero::real, true},
      {"in a room, no hero template", true, Hero::missing, false},
      {"outside a room, no hero template", false, Hero::missing, false},
      {"outside a room, a hero that cannot join", false, Hero::without_behaviour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Templates templates;
    Scenes scenes;
    if (c.hero == Hero::real) {
      testsupport::register_match_content(templates);
    } else {
      System::override_platform(System::Platform::desktop);
      RegisterCommanderTemplates(templates, Player_Values{});
      RegisterMatchTemplates(templates);
      WireCommanderLinks(templates);
      if (c.hero == Hero::without_behaviour)
        templates.Register(path::kHero, [](Entity& root) { root.tag = tag::kHero; });
    }
    net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":[]}})", nullptr)};
    net::TimePoint now = net::Clock::now();
    testsupport::RoomSide side{relay, templates, scenes};
    World& w = side.world;
    Match_Context::Of(w).catalogue = catalogue(1);  // kind 0: 10 food
    const auto frames = [&](int n) {
      testsupport::step_sides(relay, now, std::initializer_list<testsupport::RoomSide*>{&side}, World::kFixedStep, n);
    };
    w.Create("Main Camera")->Add<Camera>()->main = true;
    w.Create("HomeMe")->tag = tag::kHomeMe;
    BuildMatchInterface(w, {});
    UI_Hero* ui = Match_Context::Of(w).hero_panels;
    if (c.in_room) {
      ASSERT_TRUE(side.client.connect(region::kEu, "1.0"));
      frames(4);
      ASSERT_TRUE(side.client.join_or_create("eu 3"));
      frames(4);
      ASSERT_TRUE(side.client.in_room());
      ASSERT_NE(side.network.Instantiate(path::kPlayer, {5, 5, 0}, 0, {}), nullptr);
    } else {
      w.Instantiate(path::kPlayer, {5, 5, 0}, 0);
    }
    frames(1);
    Player_Control* pc = ui->commander();
    ASSERT_NE(pc, nullptr);
    pc->food = 15;

    LogCapture log;
    set_log_console(false);
    ui->CreHero(0);
    frames(1);
    set_log_console(true);
    EXPECT_EQ(pc->food, c.paid ? 5.f : 15.f);
    EXPECT_EQ(pc->hero->child_count(), c.paid ? 1 : 0);
    size_t heroes = 0;
    for (Entity* e : w.FindAllWithTag(tag::kHero)) heroes += !e->destroying();
    EXPECT_EQ(heroes, c.paid ? 1u : 0u);
    EXPECT_EQ(log.contains_error("nothing paid"), !c.paid);
    if (c.paid) {
      Entity* e = pc->hero->child(0);
      const Hero_Status* h = e->Get<Hero_Status>();
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->player_ref.get(), &pc->entity());
      EXPECT_TRUE(h->IsMine());
      EXPECT_EQ(h->hero_spr->sprite, Match_Context::Of(w).Catalogue()->herogame_data[0].hero_spr);
      EXPECT_EQ(e->layer, Layers::Index(layer::kHeroMe));
      EXPECT_EQ(e->Get<Rigidbody>()->type(), Rigidbody::Type::dynamic);
      frames(50);  // 1 s: it has walked to its ring slot
      EXPECT_NEAR(e->local_position().x, pc->vector3_Cicle[0].x, 1e-3f);
      EXPECT_NEAR(e->local_position().y, pc->vector3_Cicle[0].y, 1e-3f);
      EXPECT_EQ(c.in_room, e->Get<NetworkObject>() != nullptr);
    }
    System::override_platform(std::nullopt);
  }
}

TEST_F(PanelsTest, HotKeyRecruitsTheKindAtThatPlace) {
  Player_Control* pc = commander();
  pc->wood = 30;  // kind 2's cost, the first slot
  // "1" is KeyHero[0], the key of the first slot, which holds kind 2 rather than kind 0.
  w.input().SetButton("1", true);
  w.Frame(World::kFixedStep);
  EXPECT_EQ(pc->hero->child_count(), 1);
  EXPECT_EQ(pc->wood, 0.f);
}

TEST_F(PanelsTest, InfoPanelHidesThreeSecondsAfterTheFirstPressShowingTheLast) {
  Player_Control* pc = commander();
  pc->heroMax = 0;  // every press refused, the panel still shows
  ui->CreHero(0);
  for (int i = 0; i < 50; ++i) w.Frame(0.02f);  // 1 s
  ui->CreHero(1);
  EXPECT_EQ(detail_text(), "HP 120 ATK 12.5");
  for (int i = 0; i < 95; ++i) w.Frame(0.02f);  // 2.9 s after the first press
  EXPECT_TRUE(detail_shown());
  for (int i = 0; i < 10; ++i) w.Frame(0.02f);  // 3.1 s
  EXPECT_FALSE(detail_shown());
  EXPECT_FALSE(match().detail->show);
}

// Two own farms and a limit of 3: the press makes a ghost (the building's own template) and the
// info panel counts it, "3/3", without paying; a second press before the ghost is placed is
// refused by the limit (no second ghost) and still shows the kind and its count.
TEST_F(PanelsTest, BuildPressShowsCountAndLimitWithoutPaying) {
  RegisterBuildingTemplates(templates, {fram_});
  Player_Control* pc = commander();
  pc->wood = 50;
  w.Create("Farm")->tag = "Fram";
  w.Create("Farm")->tag = "Fram";
  auto ghosts = [&] {
    int n = 0;
    for (const auto& e : w.entities())
      if (auto* g = e->Get<CreHome>(); g && g->enabled() && !e->destroying()) ++n;
    return n;
  };
  ui->panel_home->child(0)->Get<UiPointerDown>()->on_pointer_down();
  EXPECT_EQ(ghosts(), 1) << "the press made no ghost";
  EXPECT_EQ(detail_text(), "Home");
  EXPECT_EQ(match().detail->txt_max->text, "3/3") << "the ghost counts";
  EXPECT_EQ(match().detail->txt_wood->text, "50");
  EXPECT_EQ(pc->wood, 50.f) << "the ghost pays when placed, not at the press";
  w.Frame(0.02f);
  ui->panel_home->child(0)->Get<UiPointerDown>()->on_pointer_down();
  EXPECT_EQ(ghosts(), 1) << "the limit refuses a second ghost";
  EXPECT_EQ(match().detail->txt_max->text, "3/3");
  EXPECT_EQ(pc->wood, 50.f);
}

TEST_F(PanelsTest, DeathEndsTheMatchLocallyAndShowsTheEndPanelTwoSecondsLater) {
  Player_Control* pc = commander();
  Ref<Entity> e = pc->entity().ref();
  pc->TakeDamage(pc->player_hp, nullptr);  // exactly 0: dead
  w.Frame(0.02f);
  EXPECT_FALSE(e.alive());
  EXPECT_EQ(ui->commander(), nullptr);
  ui->CreHero(0);  // no commander: nothing
  for (int i = 0; i < 95; ++i) w.Frame(0.02f);
  EXPECT_FALSE(match().menu->panel_end->active_self());
  for (int i = 0; i < 10; ++i) w.Frame(0.02f);
  EXPECT_TRUE(match().menu->panel_end->active_self());
  EXPECT_EQ(match().menu->txt_cause->text, "Killed by a monster") << "no commander dealt the blow";
}

TEST_F(PanelsTest, EndPanelNamesThePlayerWhoseArmyKilledTheCommander) {
  Player_Control* pc = commander();
  Entity* other = w.Instantiate(path::kPlayer, {40, 0, 0}, 0);
  auto* killer = other->Get<Player_Control>();
  w.Frame(0);
  killer->player_name = "bob";
  ui->player = pc->entity().ref();  // the other commander started here too: this one is the player's
  pc->TakeDamage(pc->player_hp + 1, other);
  for (int i = 0; i < 105; ++i) w.Frame(0.02f);
  ASSERT_TRUE(match().menu->panel_end->active_self());
  EXPECT_EQ(match().menu->txt_cause->text, "Killed by bob's army");
}

TEST_F(PanelsTest, ExitPressedTwiceLeavesOnce) {
  scenes.Register(scene::kRoomName, [](World& x) { x.Create("Lobby"); });
  match().menu->BtnExit();
  EXPECT_TRUE(match().menu->chk);
  match().menu->BtnExit();
  w.Frame(0.02f);
  EXPECT_EQ(w.scene(), scene::kRoomName);
  EXPECT_NE(w.Find("Lobby"), nullptr);
}

}  // namespace

namespace {

// The hint across the top says how to play, in words for the device, and goes after its time;
// also as soon as the player presses a slot (the info panel shows).
TEST_F(PanelsTest, MatchHintSaysWhatToDoAndGoesAfterItsTime) {
  Entity* hint = w.Find("Hint");
  ASSERT_NE(hint, nullptr);
  const auto* t = hint->Get<UiText>();
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->text.find("walk"), std::string::npos) << t->text;
  EXPECT_NE(t->text.find("recruit"), std::string::npos) << t->text;
  EXPECT_NE(Match_Hint::Text(true), Match_Hint::Text(false)) << "a phone has no keys";
  for (int i = 0; i < 19; ++i) w.Frame(1);
  EXPECT_TRUE(hint->active_self()) << "still up after 19 s";
  w.Frame(1);
  EXPECT_FALSE(hint->active_self()) << "gone after 20 s";
}

TEST(HeroCount, SaysPlainlyWhenTheLimitFellBelowTheHeroes) {
  EXPECT_EQ(UI_Hero::HeroCountText(3, 5), "3/5");
  EXPECT_EQ(UI_Hero::HeroCountText(15, 15), "15/15");
  EXPECT_EQ(UI_Hero::HeroCountText(17, 15), "17/15 over");
}

TEST(MatchHint, ListsTheKeysAsRunsOfDigitsAndSingleLetters) {
  struct Case {
    std::vector<std::string> keys;
    const char* list;
  };
  const Case cases[] = {
      {{"1", "2", "3", "4", "5"}, "1-5"},
      {{"1", "2"}, "1, 2"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Q", "E"}, "1-9, 0, Q, E"},
      {{"Q", "1", "2", "3", "X"}, "Q, 1-3, X"},
      {{"1", "3", "4"}, "1, 3, 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Match_Hint::KeyList(c.keys), c.list);
  EXPECT_EQ(Match_Hint::Text(false, {}).find("keys"), std::string::npos) << "no keys, none named";
}

// The hint names the hot keys the recruit slots have, also after a kill or a test start opens more.
TEST_F(PanelsTest, MatchHintNamesTheHotKeysOfTheSlotsThere) {
  Entity* hint = w.Find("Hint");
  ASSERT_NE(hint, nullptr);
  w.Frame(0.1f);
  const auto* t = hint->Get<UiText>();
  const std::size_t slots = ui->panel_hero->children().size();
  ASSERT_GE(slots, 3u);
  std::vector<std::string> keys;
  for (Entity* s : ui->panel_hero->children()) keys.push_back(s->Get<SlotHero>()->Key);
  EXPECT_NE(t->text.find("keys " + Match_Hint::KeyList(keys) + " "), std::string::npos) << t->text;
  for (int k = 0; k < 26; ++k) ui->addHero(k);
  w.Frame(0.1f);
  w.Frame(0.1f);
  keys.clear();
  for (Entity* s : ui->panel_hero->children()) keys.push_back(s->Get<SlotHero>()->Key);
  ASSERT_GT(keys.size(), slots);
  EXPECT_NE(t->text.find("keys " + Match_Hint::KeyList(keys) + " "), std::string::npos) << t->text;
  EXPECT_EQ(t->text.find("1-9 "), std::string::npos) << "more keys than 1-9 are open: " << t->text;
}

TEST_F(PanelsTest, MatchHintGoesWhenTheFirstSlotIsPressed) {
  Entity* hint = w.Find("Hint");
  ASSERT_NE(hint, nullptr);
  commander();
  ui->CreHero(0);  // the info panel shows the kind
  w.Frame(0.1f);
  EXPECT_FALSE(hint->active_self());
}

}  // namespace

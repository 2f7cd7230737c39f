// The recruit and build slots as a player sees them: every slot inside the window, none under
// another slot, the on-screen joystick and attack button or the right-hand column (minimap and
// scoreboard), still finger-sized, also with all 26 hero kinds open on a phone's 844x390 screen;
// each slot shows its cost and is dimmed while the commander cannot pay it.
#include "commander/Player_Control.h"
#include "content/match.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/Slot_Layout.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/widgets.h"
#include "platform/input.h"
#include "platform/world.h"

#include "tests/support/match_content.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <optional>
#include <string>

using namespace plat;

namespace {

bool overlap(const UiPixelRect& a, const UiPixelRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The touch controls as the match scene places them: joystick at the bottom left, 160 px at
// 30 px from the edges; attack button at the bottom right, 110 px at 30 px.
UiPixelRect stick_in(Vec2 win) { return {30, win.y - 190, 160, 160}; }
UiPixelRect button_in(Vec2 win) { return {win.x - 140, win.y - 140, 110, 110}; }
// Where a control takes fingers: what is drawn and a rim of TouchControls::kMargin of its smaller
// side around it (a slot there would never get its tap).
UiPixelRect finger_area(UiPixelRect r) {
  const float m = TouchControls::kMargin * std::min(r.w, r.h);
  return {r.x - m, r.y - m, r.w + 2 * m, r.h + 2 * m};
}

// Every slot of every group against the window, the controls, the right column and each other.
void expect_clear(const std::vector<std::vector<UiPixelRect>>& groups, Vec2 win, bool touch, const std::string& where) {
  std::vector<UiPixelRect> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  const UiPixelRect column{win.x - kRightColumn, 0, kRightColumn, win.y};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const UiPixelRect& r = all[i];
    if (r.w == 0 && r.h == 0) continue;  // on another page
    SCOPED_TRACE(where + ", slot " + std::to_string(i));
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, win.x);
    EXPECT_LE(r.y + r.h, win.y);
    EXPECT_GE(r.w, kMinSlot);
    EXPECT_FALSE(overlap(r, column)) << "under the minimap or the scoreboard";
    if (touch) {
      EXPECT_FALSE(overlap(r, finger_area(stick_in(win)))) << "under the joystick's finger area";
      EXPECT_FALSE(overlap(r, finger_area(button_in(win)))) << "under the attack button's finger area";
    }
    // Never over the commander, who stands at the window's middle.
    EXPECT_GE(r.y, win.y * 0.5f + kCommanderClear) << "over the commander";
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(overlap(r, all[j])) << "under slot " << j;
  }
}

TEST(SlotLayout, AllKindsFitClearOfControlsOnDesktopAndPhone) {
  struct Case {
    const char* name;
    Vec2 window;
    bool touch;
    int heroes, homes;
    float least_slot;  // pixels
  };
  const Case cases[] = {
      {"desktop, opening set", {1280, 720}, false, 5, 7, kSlotPixels},
      {"desktop, all kinds", {1280, 720}, false, 26, 7, kSlotPixels},
      {"desktop window with touch", {1280, 720}, true, 26, 7, kSlotPixels},
      {"phone landscape, opening set", {844, 390}, true, 5, 7, kMinSlot},
      {"phone landscape, all kinds", {844, 390}, true, 26, 7, kMinSlot},
      {"small laptop", {1024, 600}, false, 26, 7, kMinSlot},
  };
  for (const Case& c : cases) {
    const auto stick = c.touch ? std::optional(stick_in(c.window)) : std::nullopt;
    const auto button = c.touch ? std::optional(button_in(c.window)) : std::nullopt;
    const auto groups = LayOutSlotGroups(FreeSlotArea(c.window, stick, button), {c.heroes, c.homes});
    ASSERT_EQ(groups.size(), 2u) << c.name;
    EXPECT_EQ(static_cast<int>(groups[0].size()), c.heroes) << c.name;
    EXPECT_EQ(static_cast<int>(groups[1].size()), c.homes) << c.name;
    EXPECT_GE(groups[0][0].w, c.least_slot) << c.name;
    expect_clear(groups, c.window, c.touch, c.name);
    // The recruit row is the lowest, on the bottom margin; the build rows lie above it.
    float hero_top = c.window.y, hero_bottom = 0, home_bottom = 0;
    for (const auto& r : groups[0])
      if (r.w > 0) {  // shown on the first page
        hero_top = std::min(hero_top, r.y);
        hero_bottom = std::max(hero_bottom, r.y + r.h);
      }
    for (const auto& r : groups[1]) home_bottom = std::max(home_bottom, r.y + r.h);
    EXPECT_LE(home_bottom, hero_top) << c.name;
    EXPECT_FLOAT_EQ(hero_bottom, c.window.y - kSlotMargin) << c.name;
  }
}

// A group that wraps shares its slots evenly over its lines: no line holds a slot alone while
// another is full (7 build slots where 6 fit a line: 4 and 3).
TEST(SlotLayout, AWrappedGroupSharesItsSlotsEvenlyOverItsLines) {
  struct Case {
    const char* name;
    float width;
    int slots;
    std::vector<int> per_line;  // from the top line down
  };
  const Case cases[] = {
      {"7 where 6 fit", 6 * (kSlotPixels + kSlotGap), 7, {4, 3}},
      {"13 where 6 fit", 6 * (kSlotPixels + kSlotGap), 13, {5, 5, 3}},
      {"6 where 6 fit", 6 * (kSlotPixels + kSlotGap), 6, {6}},
      {"5 where 3 fit", 3 * (kSlotPixels + kSlotGap), 5, {3, 2}},
  };
  for (const Case& c : cases) {
    SlotArea a;
    a.left = 0;
    a.right = c.width;
    a.bottom = 1000;
    a.max_height = 900;
    const auto groups = LayOutSlotGroups(a, {c.slots});
    ASSERT_EQ(groups.size(), 1u);
    std::map<float, int> lines;  // line top -> slots on it
    for (const auto& r : groups[0]) ++lines[r.y];
    std::vector<int> got;
    for (const auto& [y, k] : lines) got.push_back(k);
    EXPECT_EQ(got, c.per_line) << c.name;
  }
}

// A phone with every kind open: the recruit slots go in pages, each kind on exactly one, the page
// button in the last place of their lines and clear of everything else; the pages cycle.
TEST(SlotLayout, RecruitSlotsPageOnAPhoneWhenTheyDoNotFit) {
  const Vec2 win{844, 390};
  const SlotArea area = FreeSlotArea(win, stick_in(win), button_in(win));
  SlotPages first;
  LayOutSlotGroups(area, {26, 7}, 0, &first);
  ASSERT_GT(first.pages, 1);
  std::vector<int> seen(26, 0);
  for (int page = 0; page < first.pages; ++page) {
    SlotPages pg;
    auto groups = LayOutSlotGroups(area, {26, 7}, page, &pg);
    EXPECT_EQ(pg.page, page);
    int shown = 0;
    for (int i = 0; i < 26; ++i)
      if (groups[0][static_cast<std::size_t>(i)].w > 0) {
        ++seen[static_cast<std::size_t>(i)];
        ++shown;
      }
    EXPECT_LE(shown, pg.per_page);
    // The page button among the slots, clear of them, the controls and the commander.
    groups.push_back({pg.more});
    expect_clear(groups, win, true, "page " + std::to_string(page));
  }
  for (int i = 0; i < 26; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "kind " << i;
  SlotPages wrapped;
  LayOutSlotGroups(area, {26, 7}, first.pages, &wrapped);
  EXPECT_EQ(wrapped.page, 0) << "after the last page comes the first";
  // The opening set fits on one page; so do all kinds on a desktop.
  SlotPages few, desktop;
  LayOutSlotGroups(area, {5, 7}, 0, &few);
  LayOutSlotGroups(FreeSlotArea({1280, 720}, std::nullopt, std::nullopt), {26, 7}, 0, &desktop);
  EXPECT_EQ(few.pages, 1);
  EXPECT_EQ(desktop.pages, 1);
}

// The match interface with a catalogue of 26 kinds, all unlocked, in a phone's window with the
// touch controls shown: the slots as the layout leaves them, through the widget tree.
struct SlotPanels : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};

  void SetUp() override {
    auto d = std::make_unique<Scr_GameData>();
    for (int i = 0; i < 26; ++i) {
      hero_data h;
      h.hero_spr = {"h" + std::to_string(i) + ".png"};
      h.food = 10 * i;
      h.wood = i % 3 == 0 ? 5 : 0;
      d->herogame_data.push_back(h);
      d->KeyHero.push_back(std::string(1, static_cast<char>('a' + i)));
    }
    for (int i = 0; i < 7; ++i) {
      home_data b;
      b.home_spr = {"b" + std::to_string(i) + ".png"};
      b.home_obj = {"Home/B" + std::to_string(i)};
      b.wood = 50;
      d->homegame_data.push_back(b);
    }
    d->color = {{1, 1, 1, 1}, {1, 0, 0, 1}};
    Match_Context::Of(w).catalogue = std::move(d);
    testsupport::register_match_content(templates);
  }
  // The joystick and attack button where the match scene puts them.
  void touch_controls() {
    Entity* controls = w.Create("UIControlPlayer");
    controls->tag = tag::kUIControlPlayer;
    controls->Add<UiCanvas>();
    auto place = [&](const char* name, Vec2 anchor, Vec2 offset, Vec2 size) {
      auto* r = w.Create(name, controls)->Add<UiRect>();
      r->anchor = r->pivot = anchor;
      r->offset = offset;
      r->size = size;
    };
    place("Move", {0, 1}, {30, -30}, {160, 160});
    place("Atk", {1, 1}, {-30, -30}, {110, 110});
  }
  UI_Hero* open(Vec2 window) {
    BuildMatchInterface(w, {});
    UI_Hero* ui = Match_Context::Of(w).hero_panels;
    for (int i = 0; i < 26; ++i) ui->addHero(i);
    for (const auto& e : w.entities())
      if (auto* c = e->Get<UiCanvas>()) c->pixels = window;
    w.Frame(0);
    return ui;
  }
};

TEST_F(SlotPanels, TwentySixKindsOnAPhoneLieClearOfTheJoystickAndAttackButton) {
  touch_controls();
  const Vec2 win{844, 390};
  UI_Hero* ui = open(win);
  ASSERT_EQ(ui->panel_hero->child_count(), 26);
  ASSERT_EQ(ui->panel_home->child_count(), 7);
  std::vector<std::vector<UiPixelRect>> groups(2);
  for (Entity* s : ui->panel_hero->children()) groups[0].push_back(UiScreenRect(*s, win));
  for (Entity* s : ui->panel_home->children()) groups[1].push_back(UiScreenRect(*s, win));
  expect_clear(groups, win, true, "phone");
  // The page button shows; pressing it brings the next kinds' slots, whose buttons come alive,
  // while the hidden ones keep their hot keys.
  Entity* more = w.Find("More");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->active_self());
  auto shown = [&] {
    std::vector<int> v;
    for (int i = 0; i < 26; ++i)
      if (ui->panel_hero->child(i)->Get<UiButton>()->enabled()) v.push_back(i);
    return v;
  };
  const std::vector<int> page1 = shown();
  ASSERT_FALSE(page1.empty());
  ASSERT_LT(page1.size(), 26u);
  EXPECT_TRUE(ui->panel_hero->child(25)->Get<SlotHero>()->enabled()) << "a hidden slot's hot key";
  more->Get<UiButton>()->on_click();
  w.Frame(0);
  const std::vector<int> page2 = shown();
  ASSERT_FALSE(page2.empty());
  EXPECT_GT(page2.front(), page1.back());
  // Small slots keep their cost strip inside them, in a type that still reads.
  for (Entity* panel : {ui->panel_hero.get(), ui->panel_home.get()})
    for (Entity* s : panel->children()) {
      if (!s->Get<UiButton>()->enabled()) continue;  // on another page
      const UiPixelRect slot = UiScreenRect(*s, win), cost = UiScreenRect(*s->child(2), win);
      ASSERT_LT(slot.w, kSlotPixels) << "the phone's slots should have shrunk";
      EXPECT_GE(cost.x, slot.x);
      EXPECT_LE(cost.x + cost.w, slot.x + slot.w);
      EXPECT_LE(cost.y + cost.h, slot.y + slot.h + 0.5f);
      EXPECT_GE(cost.y, slot.y);
      EXPECT_GE(s->child(2)->Get<UiText>()->font_size, kMinSlotCostFont);
      EXPECT_LT(s->child(2)->Get<UiText>()->font_size, kSlotCostFont);
    }
}

TEST_F(SlotPanels, SlotsShowTheirCostAndDimWhileTheCommanderCannotPay) {
  UI_Hero* ui = open({1280, 720});
  Entity* e = w.Instantiate(path::kPlayer, {}, 0);
  Player_Control* pc = e->Get<Player_Control>();
  pc->food = 30;
  pc->wood = 5;
  pc->ston = pc->gold = 0;
  w.Frame(0);
  ASSERT_EQ(ui->commander(), pc);
  struct Case {
    int kind;  // costs: food 10 * kind, wood 5 when kind % 3 == 0
    const char* text;
    bool affordable;
  };
  const Case cases[] = {
      {0, "5W", true}, {1, "10F", true}, {3, "30F 5W", true}, {4, "40F", false}, {6, "60F 5W", false}};
  for (const Case& c : cases) {
    Entity* slot = ui->panel_hero->child(c.kind);
    ASSERT_NE(slot, nullptr);
    const auto* s = slot->Get<SlotHero>();
    ASSERT_EQ(s->Idd, c.kind);
    ASSERT_NE(slot->child(2), nullptr) << "no cost on the slot";
    EXPECT_EQ(slot->child(2)->Get<UiText>()->text, c.text) << "kind " << c.kind;
    EXPECT_EQ(s->affordable, c.affordable) << "kind " << c.kind;
    EXPECT_EQ(s->hero_spr->color.a < 1, !c.affordable) << "kind " << c.kind << " dimmed";
  }
  // Richer now: the slot lights up on the next frame.
  pc->food = 100;
  w.Frame(0);
  EXPECT_TRUE(ui->panel_hero->child(4)->Get<SlotHero>()->affordable);
  EXPECT_EQ(ui->panel_hero->child(4)->Get<SlotHero>()->hero_spr->color.a, 1.f);
  // A build slot shows its cost too.
  EXPECT_EQ(ui->panel_home->child(0)->child(2)->Get<UiText>()->text, "50W");
  EXPECT_EQ(SlotHero::CostText(120, 60, 100, 30), "120F 60W\n100S 30G");
  EXPECT_EQ(SlotHero::CostText(0, 0, 0, 0), "free");
}

}  // namespace

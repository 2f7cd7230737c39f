// The match interface drawn by the desktop display, with the pointer moved and the button pressed
// through the window's event queue: a click on a widget reaches its handler when the widget lies
// over the one beneath it, and a widget drawn over its parent shows over it. The window opens on an
// X server of the test's own (Xvfb on a display number it picks itself), so tests running side by
// side never share one.
#include "commander/Player_Control.h"
#include "content/content.h"
#include "content/match.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Menu.h"
#include "platform/ads/house_ads.h"
#include "platform/gfx/display.h"
#include "platform/gfx/house_ads_view.h"
#include "platform/gfx/widgets.h"
#include "platform/system.h"
#include "platform/world.h"

#include "tests/desktop/window_fixture.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8: the font's own UTF-8 reading

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace plat;
namespace fs = std::filesystem;

namespace {

using testsupport::Picture;
using testsupport::Rgb;

class EndPanelClicks : public testsupport::WindowTest {
 protected:
  // Pointer to `at`, then the left button down and up, a frame apart, as a hand would.
  void click(World& w, Vec2 at) {
    display_->InjectPointer(at, std::nullopt);
    frames(w, 2);
    display_->InjectPointer(at, true);
    frame(w);
    display_->InjectPointer(at, false);
    frames(w, 3);
  }
  // The match scene after the local commander's death, once the end panel shows.
  std::unique_ptr<World> match_after_death() {
    auto w = load_scene(scene::kRoomGame, 2);
    Entity* player = w->FindWithTag(tag::kPlayer);
    if (!player || !player->Get<Player_Control>()) return nullptr;
    Player_Control* pc = player->Get<Player_Control>();
    pc->TakeDamage(pc->player_hp, nullptr);
    menu_ = Match_Context::Of(*w).menu;
    for (int i = 0; i < 120 && !menu_->panel_end->active_self(); ++i) frame(*w);
    if (!menu_->panel_end->active_self()) return nullptr;
    frames(*w, 2);
    return w;
  }
  Entity* panel_exit() const { return menu_->panel_end->child(1); }
  UI_Menu* menu_ = nullptr;  // the match's end panel and exit, once a match is loaded
};

TEST_F(EndPanelClicks, ExitTakesTheClickOverItsPanelAndThePanelAroundItDoesNot) {
  struct Case {
    const char* what;
    // Where to click, in window pixels, in the match after the commander's death.
    std::function<Vec2(Vec2 window)> where;
    bool leaves;  // the click reaches UI_Menu.BtnExit: the lobby loads
  };
  const Case cases[] = {
      {"the end panel's Exit", [this](Vec2 win) { return UiScreenRect(*panel_exit(), win).center(); }, true},
      {"the Exit at the top right",
       [this](Vec2 win) {
         Entity* top_right = nullptr;
         if (Entity* canvas = menu_->panel_end->parent())
           for (Entity* e : canvas->children())
             if (e->name == "BtnExit") top_right = e;
         return top_right ? UiScreenRect(*top_right, win).center() : Vec2{-1, -1};
       },
       true},
      {"the end panel above its Exit",
       [this](Vec2 win) {
         const UiPixelRect r = UiScreenRect(*menu_->panel_end, win);
         return Vec2{r.x + 12, r.y + 12};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<World> w = match_after_death();
    ASSERT_NE(w, nullptr) << "the end panel never showed";
    ASSERT_EQ(panel_exit()->name, "BtnExit");
    const Vec2 at = c.where(display_->size());
    ASSERT_GE(at.x, 0);
    click(*w, at);
    EXPECT_EQ(w->scene(), c.leaves ? scene::kRoomName : scene::kRoomGame);
    if (!c.leaves) { EXPECT_FALSE(menu_->chk); }
    w->draw_hook = nullptr;
  }
}

// The end panel is a dark veil; its Exit button lies on it, so the button's face shows at full
// strength instead of darkened by the veil drawn over it.
TEST_F(EndPanelClicks, ExitIsDrawnOverItsPanel) {
  std::unique_ptr<World> w = match_after_death();
  ASSERT_NE(w, nullptr) << "the end panel never showed";
  const Vec2 win = display_->size();
  const UiPixelRect button = UiScreenRect(*panel_exit(), win);
  const UiPixelRect panel = UiScreenRect(*menu_->panel_end, win);
  display_->InjectPointer({0, 0}, std::nullopt);  // nothing hovered
  frames(*w, 2);
  const Picture shot = screenshot("end_panel");
  ASSERT_EQ(shot.w, static_cast<int>(win.x));
  // Beside the label, inside the button's face; and a point of the bare veil below the title.
  const unsigned char* face = shot.at({button.x + 6, button.center().y});
  const unsigned char* veil = shot.at({panel.x + 6, button.center().y});
  EXPECT_GT(static_cast<int>(face[2]), static_cast<int>(veil[2]) + 40)
      << "button face rgb " << int(face[0]) << " " << int(face[1]) << " " << int(face[2]) << ", veil rgb "
      << int(veil[0]) << " " << int(veil[1]) << " " << int(veil[2]);
  if (const char* keep = std::getenv("ARENA_KEEP_SCREENSHOT"))
    fs::copy_file(dir() / "end_panel.png", keep, fs::copy_options::overwrite_existing);
  w->draw_hook = nullptr;
}

// Players' names in Latin, Greek and Cyrillic letters draw with their own glyphs, not the font's
// stand-in for a missing one.
TEST_F(EndPanelClicks, NamesInLatinGreekAndCyrillicHaveTheirGlyphs) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_FALSE(atlas->Fonts.empty());
  if (!atlas->IsBuilt()) atlas->Build();  // as the first frame builds it
  ImFont* font = atlas->Fonts[0];
  for (const char* name : {"Ελένη", "Дмитрий", "Zoë", "Łukasz", "Șerban", "Ђорђе"}) {
    const char* p = name;
    const char* end = name + std::strlen(name);
    while (p < end) {
      unsigned int c = 0;
      const int n = ImTextCharFromUtf8(&c, p, end);
      ASSERT_GT(n, 0);
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << name << ": no glyph for U+" << std::hex << c;
      p += n;
    }
  }
}

// The lobby's region dropdown and name field are as tall as their rectangles (64 px), at least a
// fingertip's 48 px: the drawn frame, measured down a column of the screenshot.
TEST_F(EndPanelClicks, LobbyDropdownAndNameFieldAreFingerSized) {
  auto w = std::make_unique<World>(templates_, scenes_);
  w->draw_hook = [this, raw = w.get()] { display_->Draw(*raw); };
  w->LoadScene(scene::kRoomName);
  display_->InjectPointer({0, 0}, std::nullopt);
  frames(*w, 3);
  const Picture shot = screenshot("lobby");
  ASSERT_GT(shot.w, 0);
  const unsigned char* bg = shot.at({2, static_cast<float>(shot.h - 2)});
  const Vec2 win = display_->size();
  for (const char* name : {"dropboxSV", "inputName"}) {
    Entity* e = w->Find(name);
    ASSERT_NE(e, nullptr) << name;
    const UiPixelRect r = UiScreenRect(*e, win);
    // A column near the right end of the widget, clear of its text.
    const float x = r.x + r.w - 8;
    int framed = 0;
    for (float y = std::max(0.f, r.y - 20); y < r.y + r.h + 20; ++y) {
      const unsigned char* c = shot.at({x, y});
      framed += std::abs(c[0] - bg[0]) + std::abs(c[1] - bg[1]) + std::abs(c[2] - bg[2]) > 24;
    }
    EXPECT_GE(framed, 48) << name << ": the frame is " << framed << " px tall";
  }
  w->draw_hook = nullptr;
}

// The region list, opened: as tall as its entries (no scroll bar beside them), each entry's name
// in the middle of its finger-high row.
TEST_F(EndPanelClicks, RegionListShowsEveryEntryWholeWithItsNameInTheMiddle) {
  auto w = std::make_unique<World>(templates_, scenes_);
  w->draw_hook = [this, raw = w.get()] { display_->Draw(*raw); };
  w->LoadScene(scene::kRoomName);
  frames(*w, 3);
  Entity* e = w->Find("dropboxSV");
  ASSERT_NE(e, nullptr);
  const auto* drop = e->Get<UiDropdown>();
  const int n = static_cast<int>(drop->options.size());
  ASSERT_GE(n, 3);
  const Vec2 win = display_->size();
  const UiPixelRect r = UiScreenRect(*e, win);
  click(*w, r.center());
  display_->InjectPointer({win.x - 4, win.y - 4}, std::nullopt);  // nothing hovered
  frames(*w, 2);
  const Picture shot = screenshot("region-list");
  ASSERT_GT(shot.w, 0);
  // Each entry is as tall as the dropdown, at least a finger (48 px), a few pixels apart.
  const float entry = std::max(r.h, 48.f), pitch = entry + 4;
  // Rows of text pixels (bright) along the list below the dropdown, from its left edge in.
  std::vector<int> text_rows;
  for (int y = static_cast<int>(r.y + r.h); y < static_cast<int>(r.y + r.h + n * pitch + 20) && y < shot.h; ++y) {
    int bright = 0;
    for (int x = static_cast<int>(r.x) + 4; x < static_cast<int>(r.x + r.w * 0.6f); ++x) {
      const unsigned char* c = shot.at(x, y);
      bright += c[0] > 180 && c[1] > 180 && c[2] > 180;
    }
    if (bright > 0) text_rows.push_back(y);
  }
  ASSERT_FALSE(text_rows.empty()) << "no list below the dropdown";
  // One band of text per entry, each near the middle of its row.
  std::vector<std::pair<int, int>> bands;
  for (int y : text_rows)
    if (bands.empty() || y > bands.back().second + 4)
      bands.push_back({y, y});
    else
      bands.back().second = y;
  ASSERT_EQ(static_cast<int>(bands.size()), n) << "every entry shows, none scrolled away";
  const float list_top = r.y + r.h;
  for (int i = 0; i < n; ++i) {
    const float mid = 0.5f *
                      static_cast<float>(bands[static_cast<size_t>(i)].first + bands[static_cast<size_t>(i)].second);
    const float row_mid = list_top + pitch * static_cast<float>(i) + 0.5f * entry;
    EXPECT_NEAR(mid, row_mid, 10) << "entry " << i << " sits off the middle of its row";
  }
  // No scroll bar: ImGui's grab (grey) at the list's right edge.
  int grey = 0;
  for (int y = static_cast<int>(list_top) + 4; y < static_cast<int>(list_top + n * pitch) - 8; ++y) {
    const unsigned char* c = shot.at(static_cast<int>(r.x + r.w) - 6, y);
    grey += std::abs(c[0] - 79) < 12 && std::abs(c[1] - 79) < 12 && std::abs(c[2] - 79) < 12;
  }
  EXPECT_LT(grey, 10) << "a scroll bar beside the entries";
  w->draw_hook = nullptr;
}

// The match's Exit control at the top lies over none of the other things on screen: the minimap,
// the resource display, the info panel, the scoreboard.
TEST_F(EndPanelClicks, TopExitCoversNothing) {
  auto w = load_scene(scene::kRoomGame, 2);
  menu_ = Match_Context::Of(*w).menu;
  const Vec2 win = display_->size();
  Entity* exit = nullptr;
  for (Entity* e : menu_->panel_end->parent()->children())
    if (e->name == "BtnExit") exit = e;
  ASSERT_NE(exit, nullptr);
  const UiPixelRect x = UiScreenRect(*exit, win);
  EXPECT_GE(x.h, 48) << "finger-sized";
  auto overlap = [](const UiPixelRect& a, const UiPixelRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  // By name, shown or not: the minimap's camera and the info panel wait hidden.
  std::vector<std::pair<std::string, UiPixelRect>> others;
  for (const auto& e : w->entities()) {
    if (auto* cam = e->Get<Camera>(); cam && e->name == "CamMap")
      others.push_back(
          {"minimap",
           {cam->viewport_x * win.x, cam->viewport_y * win.y, cam->viewport_w * win.x, cam->viewport_h * win.y}});
    for (const char* name : {"Resources", "Detail", "Table"})
      if (e->name == name && e->Get<UiRect>()) others.push_back({name, UiScreenRect(*e, win)});
  }
  ASSERT_EQ(others.size(), 4u);
  for (const auto& [name, r] : others) EXPECT_FALSE(overlap(x, r)) << "Exit lies over " << name;
  w->draw_hook = nullptr;
}

// A house interstitial over the match: its picture fills the middle of the window, and its close
// control takes the click only once it has appeared, after its delay.
TEST_F(EndPanelClicks, HouseInterstitialShowsOverTheMatchAndClosesAfterItsDelay) {
  Ads::HouseAds& house = Ads::House();
  house.Reset();
  auto w = load_scene(scene::kRoomGame, 2);
  HouseAdsView* view = EnsureHouseAdsView(*w);
  house.Initialize("key", Ads::kAllTypes, false);
  house.Cache(Ads::Type::interstitial);
  ASSERT_TRUE(house.Show(Ads::Type::interstitial));
  frames(*w, 3);
  const Vec2 win = display_->size();
  const Picture shot = screenshot("interstitial");
  ASSERT_EQ(shot.w, static_cast<int>(win.x));
  // The crown's gold disc sits 115 px above the picture's centre (assets/ads/interstitial.svg).
  const unsigned char* gold = shot.at({win.x / 2, win.y / 2 - 115});
  EXPECT_GT(gold[0], 200);
  EXPECT_GT(gold[1], 150);
  EXPECT_LT(gold[2], 120);

  const Vec2 close_at = UiScreenRect(*view->close, win).center();
  EXPECT_FALSE(view->close->active_in_hierarchy()) << "the close control shows before its delay";
  click(*w, close_at);  // within the delay: no control there yet
  EXPECT_EQ(house.full_screen(), Ads::HouseAds::FullScreen::interstitial);
  frames(*w, static_cast<int>(Ads::HouseAds::kCloseDelaySeconds / kDt));
  ASSERT_TRUE(view->close->active_in_hierarchy());
  click(*w, close_at);
  EXPECT_EQ(house.full_screen(), Ads::HouseAds::FullScreen::none);
  frames(*w, 1);
  EXPECT_FALSE(view->interstitial->active_in_hierarchy());
  w->draw_hook = nullptr;
  house.Reset();
}

// Fingers on a phone's match, through the window's event queue: the stick steers the commander,
// the attack button holds "Atk", a finger on the field is the pointer with "Fire1" held, and each
// lifting releases what its finger held.
// A click shorter than a frame (a touchpad's tap: down and up before the next poll) holds "Fire1"
// for one frame, and lets it go on the next, as a longer click does when it ends.
TEST_F(EndPanelClicks, AClickShorterThanAFrameHoldsFire1ForOneFrame) {
  auto w = load_scene(scene::kRoomGame, 3);
  const Vec2 field{display_->size().x * 0.5f, display_->size().y * 0.4f};
  display_->InjectPointer(field, std::nullopt);
  frames(*w, 2);
  ASSERT_FALSE(w->input().GetButton("Fire1"));
  display_->InjectPointer(field, true);
  display_->InjectPointer(field, false);
  frame(*w);
  EXPECT_TRUE(w->input().GetButton("Fire1")) << "the tap was lost";
  frame(*w);
  EXPECT_FALSE(w->input().GetButton("Fire1"));
  w->draw_hook = nullptr;
}

class TouchOnTheMatch : public EndPanelClicks {
 protected:
  void TearDown() override {
    System::override_platform(std::nullopt);
    System::set_touch_first(false);
    EndPanelClicks::TearDown();
  }
  std::unique_ptr<World> phone_match() {
    System::override_platform(System::Platform::web);
    System::set_touch_first(true);
    return load_scene(scene::kRoomGame, 3);
  }
  static Entity* control(World& w, const char* name) {
    Entity* controls = w.FindWithTag(tag::kUIControlPlayer);
    if (!controls) return nullptr;
    for (Entity* e : controls->children())
      if (e->name == name) return e;
    return nullptr;
  }
};

TEST_F(TouchOnTheMatch, FingersDriveTheStickTheAttackButtonAndThePointer) {
  std::unique_ptr<World> w = phone_match();
  Entity* stick = control(*w, "Move");
  Entity* atk = control(*w, "Atk");
  ASSERT_TRUE(stick && atk);
  ASSERT_TRUE(stick->active_in_hierarchy()) << "a touch-first browser shows the on-screen controls";
  Entity* player = w->FindWithTag(tag::kPlayer);
  ASSERT_NE(player, nullptr);
  const Vec2 win = display_->size();
  const UiPixelRect s = UiScreenRect(*stick, win);
  const Vec2 centre = s.center();
  const float radius = 0.5f * std::min(s.w, s.h);

  // The stick, held half way to the right.
  const float x0 = player->position().x;
  display_->InjectFinger(1, centre, Display::Finger::down);
  display_->InjectFinger(1, {centre.x + 0.5f * radius, centre.y}, Display::Finger::move);
  frames(*w, 10);
  EXPECT_TRUE(w->input().GetButton("Move"));
  EXPECT_NEAR(w->input().GetAxis("Move Horizontal"), 0.5f, 0.02f);
  EXPECT_NEAR(w->input().GetAxis("Move Vertical"), 0.f, 0.02f);
  EXPECT_FALSE(w->input().GetButton("Fire1")) << "the stick's finger is not the pointer";
  EXPECT_GT(player->position().x, x0) << "the commander walks where the stick points";

  // The attack button, while the stick stays held.
  display_->InjectFinger(2, UiScreenRect(*atk, win).center(), Display::Finger::down);
  frame(*w);
  EXPECT_TRUE(w->input().GetButton("Atk"));
  EXPECT_TRUE(w->input().GetButton("Move"));

  // A finger on the field, the middle of the window.
  const Vec2 field{win.x * 0.5f, win.y * 0.5f};
  display_->InjectFinger(3, field, Display::Finger::down);
  frame(*w);
  EXPECT_TRUE(w->input().GetButton("Fire1"));
  EXPECT_FLOAT_EQ(w->input().pointer_screen().x, field.x);

  // Each lifting releases what its own finger held.
  display_->InjectFinger(2, UiScreenRect(*atk, win).center(), Display::Finger::up);
  frame(*w);
  EXPECT_FALSE(w->input().GetButton("Atk"));
  EXPECT_TRUE(w->input().GetButton("Fire1"));
  display_->InjectFinger(3, field, Display::Finger::up);
  display_->InjectFinger(1, centre, Display::Finger::up);
  frame(*w);
  EXPECT_FALSE(w->input().GetButton("Fire1"));
  EXPECT_FALSE(w->input().GetButton("Move"));
  EXPECT_EQ(w->input().GetAxis("Move Horizontal"), 0.f);
  w->draw_hook = nullptr;
}

// The phone layout on a desktop (--phone): the mouse pressed on the stick holds it and drags its
// knob as a thumb does, and is no pointer meanwhile (no attack, no aim); let go, the stick lets go.
TEST_F(TouchOnTheMatch, TheMouseDrivesTheStickOfThePhoneLayout) {
  std::unique_ptr<World> w = phone_match();
  Entity* stick = control(*w, "Move");
  ASSERT_TRUE(stick && stick->active_in_hierarchy());
  const Vec2 win = display_->size();
  const UiPixelRect s = UiScreenRect(*stick, win);
  const Vec2 centre = s.center();
  const float radius = 0.5f * std::min(s.w, s.h);
  display_->InjectPointer(centre, std::nullopt);
  frame(*w);
  display_->InjectPointer(centre, true);
  frame(*w);
  display_->InjectPointer({centre.x + 0.5f * radius, centre.y}, std::nullopt);
  frames(*w, 3);
  EXPECT_TRUE(w->input().GetButton("Move")) << "the mouse did not take the stick";
  EXPECT_NEAR(w->input().GetAxis("Move Horizontal"), 0.5f, 0.05f);
  EXPECT_FALSE(w->input().GetButton("Fire1")) << "the mouse on the stick is no pointer";
  const Picture held = screenshot("stick-held-by-the-mouse");
  // The knob: a pale disc under the pointer, half way to the stick's right edge.
  auto pale = [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; };
  EXPECT_GT(held.count(Vec2{centre.x + 0.5f * radius, centre.y}, 8, pale), 17 * 17 / 2) << "no knob";
  display_->InjectPointer({centre.x + 0.5f * radius, centre.y}, false);
  frames(*w, 2);
  EXPECT_FALSE(w->input().GetButton("Move"));
  EXPECT_EQ(w->input().GetAxis("Move Horizontal"), 0.f);
  w->draw_hook = nullptr;
}

// A window opened at a phone's size: the window and the screenshots of the match drawn in it are
// that size, whatever the X server's screen.
class PhoneWindow : public testsupport::WindowTest {
 protected:
  PhoneWindow() : WindowTest({844, 390}) {}
};

TEST_F(PhoneWindow, WindowAndScreenshotHaveTheSizeAskedFor) {
  std::unique_ptr<World> w = load_scene(scene::kRoomGame, 2);
  EXPECT_EQ(display_->size().x, 844);
  EXPECT_EQ(display_->size().y, 390);
  const Picture shot = screenshot("phone");
  EXPECT_EQ(shot.w, 844);
  EXPECT_EQ(shot.h, 390);
  w->draw_hook = nullptr;
}

}  // namespace

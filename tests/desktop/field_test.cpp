// The field as a player sees it in the window: resource nodes and a monster drawn where they stand
// (their sprites' colours at their places), a node drained by the commander walking into it, and a
// building's placement through the build panel: the ghost red near where it began, white on a free
// spot far enough away, the release paying the cost and leaving the building on the field. The
// window opens on an X server of the test's own (Xvfb on a display number it picks itself).
// With ARENA_SHOTS_DIR set, the screenshots are kept there to look at.
#include "buildings/CreHome.h"
#include "buildings/Home_Status.h"
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/display.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/world.h"
#include "world/Control_Map.h"
#include "world/Moster_Status.h"
#include "world/Wood_Status.h"

#include "tests/desktop/window_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace plat;
namespace fs = std::filesystem;

namespace {

using testsupport::Picture;
using testsupport::Rgb;

// Colours of the sprites, as drawn untinted: the tree's green, the bush's pink-red, the rock's light
// grey, the tower's blue-grey, and the red a refused ghost is tinted (its green and blue taken
// away). The grass is none of them.
bool tree_green(Rgb c) { return c.g > 110 && c.g > c.r + 50 && c.g > c.b + 50; }
bool bush_pink(Rgb c) { return c.r > 170 && c.g < 110 && c.b > 60 && c.b < 150; }
bool rock_grey(Rgb c) { return c.r > 140 && std::abs(c.r - c.g) < 20 && std::abs(c.g - c.b) < 20; }
bool blue_grey(Rgb c) { return c.r > 90 && c.g > 100 && c.b >= c.r + 10 && c.b < 230; }
bool ghost_red(Rgb c) { return c.r > 60 && c.g < 25 && c.b < 25; }

class Field : public testsupport::WindowTest {
 protected:
  Field() : WindowTest({}, /*read_devices=*/false) {}

  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    w_ = std::make_unique<World>(templates_, scenes_);
    w_->draw_hook = [this] { display_->Draw(*w_); };
    w_->LoadScene(scene::kRoomGame);
    frames(2);
    for (Entity* e : w_->FindAllWithTag(tag::kPlayer))
      if (auto* pc = e->Get<Player_Control>(); pc && pc->is_mine) pc_ = pc;
    ASSERT_NE(pc_, nullptr);
    at_ = pc_->entity().position();
  }
  void TearDown() override {
    w_.reset();
    WindowTest::TearDown();
  }

  void frame() { WindowTest::frame(*w_); }
  void frames(int n) { WindowTest::frames(*w_, n); }
  Vec2 screen_of(Vec3 p) const {
    const Camera* cam = Camera::Main(*w_);
    return cam ? cam->WorldToScreen(p.xy(), display_->size()) : Vec2{-1, -1};
  }
  float pixels_per_unit() const {
    const Camera* cam = Camera::Main(*w_);
    return cam ? cam->PixelsPerUnit(display_->size()) : 0;
  }
  // The pointer at a window pixel, in world space through the main camera, as the window sets it.
  void pointer(Vec2 pixel) {
    const Camera* cam = Camera::Main(*w_);
    w_->input().SetPointer(pixel, cam ? cam->ScreenToWorld(pixel, display_->size()) : pixel);
    display_->InjectPointer(pixel, std::nullopt);
  }
  CreHome* ghost() const {
    for (const auto& e : w_->entities())
      if (auto* g = e->Get<CreHome>(); g && g->enabled() && !e->destroying()) return g;
    return nullptr;
  }
  // The building kind (catalogue index) that places template `name`.
  int kind_of(const std::string& name) const {
    const auto& homes = Match_Context::Of(*w_).Catalogue()->homegame_data;
    for (size_t i = 0; i < homes.size(); ++i)
      if (homes[i].home_obj.path == path::kHomePrefix + name) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<World> w_;
  Player_Control* pc_ = nullptr;
  Vec3 at_{};  // where the commander stands, world units
};

TEST_F(Field, NodesAndAMonsterShowWhereTheyStandAndTheCommanderDrainsTheNodeItWalksInto) {
  struct Case {
    const char* path;
    Vec3 offset;  // world units from the commander
    bool (*colour)(Rgb);
  };
  const Case cases[] = {
      {tag::kWood, {9, 2, 0}, tree_green},
      {tag::kFood, {-9, 3, 0}, bush_pink},
      {tag::kSton, {1, -7, 0}, rock_grey},
  };
  const float ppu = pixels_per_unit();
  ASSERT_GT(ppu, 5) << "the camera shows too much of the field to see a node";
  const Picture before = screenshot("field-empty");
  ASSERT_GT(before.w, 0);
  std::vector<Entity*> nodes;
  for (const Case& c : cases) nodes.push_back(w_->Instantiate(c.path, at_ + c.offset, 0));
  Entity* monster = w_->Instantiate(path::kMonster, at_ + Vec3{-4, -8, 0}, 0);
  ASSERT_NE(monster, nullptr);
  ASSERT_TRUE(monster->Get<Moster_Status>()->Setup({net::Value(std::int32_t{1}), net::Value(std::int32_t{40})}));
  frames(3);
  const Picture p = screenshot("field-nodes");
  ASSERT_GT(p.w, 0);
  const int half = static_cast<int>(ppu);  // a square two units wide round each place
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    ASSERT_NE(nodes[i], nullptr);
    const Vec2 s = screen_of(nodes[i]->position());
    EXPECT_LT(before.count(s, half, cases[i].colour), half * half / 8) << "the ground alone has the colour";
    EXPECT_GT(p.count(s, half, cases[i].colour), half * half / 2)
        << "no " << cases[i].path << " drawn at " << s.x << ", " << s.y;
  }
  // The monster: an archer's figure where the grass was, and its level over it.
  const Vec2 ms = screen_of(monster->position());
  const auto changed = [&](Vec2 s) {
    int n = 0;
    for (int y = static_cast<int>(s.y) - half; y <= static_cast<int>(s.y) + half; ++y)
      for (int x = static_cast<int>(s.x) - half; x <= static_cast<int>(s.x) + half; ++x) {
        const Rgb a = before.colour(x, y), b = p.colour(x, y);
        n += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
      }
    return n;
  };
  EXPECT_GT(changed(ms), half * half) << "no monster drawn at " << ms.x << ", " << ms.y;

  // Walking into the tree: the commander drains it and holds the wood.
  Wood_Status* tree = nodes[0]->Get<Wood_Status>();
  const float hp0 = tree->hp;
  for (int i = 0; i < 120 && pc_->wood < 1; ++i) {
    const Vec2 to = nodes[0]->position().xy() - pc_->entity().position().xy();
    w_->input().SetAxis("Horizontal", to.x / to.length());
    w_->input().SetAxis("Vertical", to.y / to.length());
    frame();
  }
  EXPECT_GE(pc_->wood, 1) << "the commander gathered no wood";
  EXPECT_LT(tree->hp, hp0);
  screenshot("field-harvest");
}

TEST_F(Field, GhostTurnsRedThenWhiteAndTheReleasePaysForTheBuildingLeftOnTheField) {
  pc_->food = pc_->wood = pc_->ston = pc_->gold = 1000;
  const int tower = kind_of(home_kind::kTower);
  ASSERT_GE(tower, 0);
  UI_Hero* ui = Match_Context::Of(*w_).hero_panels;
  ASSERT_TRUE(ui && ui->panel_home.get());
  frames(2);
  // The build slot, pressed with the left button as a player does.
  Entity* slot = ui->panel_home->child(static_cast<size_t>(tower));
  ASSERT_NE(slot, nullptr);
  const Vec2 win = display_->size();
  const Vec2 press = UiScreenRect(*slot, win).center();
  pointer(press);
  frames(2);
  w_->input().SetButton("Fire1", true);
  display_->InjectPointer(press, true);
  frames(2);
  CreHome* g = ghost();
  ASSERT_NE(g, nullptr) << "the slot's press began no ghost";

  // Dragged a little way: red, drawn red.
  const float ppu = pixels_per_unit();
  const Vec2 centre{win.x / 2, win.y / 2};
  const Vec2 near_pixel = screen_of(g->begin) + Vec2{0, -6 * ppu};
  pointer(near_pixel);
  frames(3);
  EXPECT_EQ(g->verdict() == CreHome::kRed, true);
  const int half = static_cast<int>(ppu);
  const Picture red = screenshot("ghost-red");
  ASSERT_GT(red.w, 0);
  EXPECT_GT(red.count(screen_of(g->entity().position()), half, ghost_red), half * half / 2) << "no red ghost";

  // Dragged to a free spot far enough from where it began: white, the tower's own colours.
  // Up and right of the commander, in the window and clear of the panels, far enough from the slot.
  const Vec3 far = CreHome::Snap(at_.xy() + Vec2{8, 4});
  ASSERT_GE(distance(far, g->begin), CreHome::kMinDrag + 1);
  ASSERT_LT(std::abs(screen_of(far).y - centre.y), win.y / 2 - 2 * ppu) << "the spot is off the window";
  // Aim at the middle of the spot's grid cell (the grid truncates toward zero), so that neither a
  // whole-pixel pointer nor the camera's drift of a fraction of a unit lands in the next cell.
  const auto mid = [](float v) { return v + (v < 0 ? -0.5f : 0.5f); };
  const Vec3 aim{mid(far.x), mid(far.y), 0};
  ASSERT_EQ(CreHome::Snap(aim.xy()).y, far.y);
  pointer(screen_of(aim));
  frames(3);
  EXPECT_EQ(g->verdict() == CreHome::kWhite, true);
  const Picture white = screenshot("ghost-white");
  const Vec2 fs_ = screen_of(g->entity().position());
  EXPECT_LT(white.count(fs_, half, ghost_red), half * half / 10) << "the ghost is still red";
  EXPECT_GT(white.count(fs_, half, blue_grey), half * half / 2) << "no tower-coloured ghost";

  // Released over white: the tower stands there, paid for, the ghost gone.
  const float gold0 = pc_->gold, ston0 = pc_->ston;
  w_->input().SetButton("Fire1", false);
  display_->InjectPointer(screen_of(aim), false);
  frames(3);
  EXPECT_EQ(ghost(), nullptr);
  const home_data& cost = Match_Context::Of(*w_).Catalogue()->homegame_data[static_cast<size_t>(tower)];
  EXPECT_FLOAT_EQ(gold0 - pc_->gold, static_cast<float>(cost.gold));
  EXPECT_FLOAT_EQ(ston0 - pc_->ston, static_cast<float>(cost.ston));
  Home_Status* built = nullptr;
  for (const auto& e : w_->entities())
    if (auto* h = e->Get<Home_Status>(); h && !e->destroying() && !e->Get<CreHome>()->enabled()) built = h;
  ASSERT_NE(built, nullptr) << "no building placed";
  EXPECT_FLOAT_EQ(built->entity().position().x, far.x);
  EXPECT_FLOAT_EQ(built->entity().position().y, far.y);
  const Picture placed = screenshot("building-placed");
  const Vec2 bs = screen_of(built->entity().position());
  EXPECT_GT(placed.count(bs, half, blue_grey), half * half / 2) << "no tower on the field at " << bs.x << ", " << bs.y;
  EXPECT_LT(placed.count(bs, half, ghost_red), half * half / 10);
}

}  // namespace

// The interface over the field, in a real window at a desktop's 1280 x 720 and a phone's 844 x 390:
// a bright block and a name label put under each panel (the resource display, a recruit slot, a
// build slot, Exit, the scoreboard, the minimap) leave the panel's pixels as they were; and a first
// drag of a quarter of the window's width from a build slot places a building, its ghost saying
// why it is red while it is still on the panel. The window opens on an X server of the test's own.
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

#include "tests/desktop/window_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace plat;

namespace {

using testsupport::Picture;
using testsupport::WindowSize;

std::string size_name(const ::testing::TestParamInfo<WindowSize>& p) {
  return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
}

class OverField : public testsupport::WindowTest, public ::testing::WithParamInterface<WindowSize> {
 protected:
  // The test moves the pointer and holds "Fire1" itself; whether the pointer is over the
  // interface is the display's own finding, from the pointer and the widgets as drawn.
  OverField() : WindowTest(GetParam(), /*read_devices=*/false) {}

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
    // Nothing that moves or blocks: the pictures compared differ only by what the test puts down.
    for (const char* tag : {tag::kMonster, tag::kWood, tag::kFood, tag::kSton})
      for (Entity* e : w_->FindAllWithTag(tag)) w_->Destroy(e);
    frames(30);  // the camera settles on the commander
    // The commander's tick now, after which the minimap takes its picture.
    pc_->Invoke("War_ATK", 0);
    frames(2);
  }
  void TearDown() override {
    w_.reset();
    WindowTest::TearDown();
  }

  void frames(int n) { WindowTest::frames(*w_, n); }
  const Camera& cam() const { return *Camera::Main(*w_); }
  Vec2 world_of(Vec2 pixel) const { return cam().ScreenToWorld(pixel, display_->size()); }
  Vec2 screen_of(Vec3 p) const { return cam().WorldToScreen(p.xy(), display_->size()); }
  void pointer(Vec2 pixel, std::optional<bool> down = std::nullopt) {
    w_->input().SetPointer(pixel, world_of(pixel));
    if (down) w_->input().SetButton("Fire1", *down);
    display_->InjectPointer(pixel, down);
  }
  Entity* named(const std::string& name) const {
    for (const auto& e : w_->entities())
      if (e->name == name && e->active_in_hierarchy() && !e->destroying()) return e.get();
    return nullptr;
  }
  CreHome* ghost() const {
    for (const auto& e : w_->entities())
      if (auto* g = e->Get<CreHome>(); g && g->enabled() && !e->destroying()) return g;
    return nullptr;
  }

  std::unique_ptr<World> w_;
  Player_Control* pc_ = nullptr;
};

// Mean difference per channel of two pictures inside `r`, 3 px in from its edges.
double mean_difference(const Picture& a, const Picture& b, UiPixelRect r) {
  double sum = 0;
  int n = 0;
  for (int y = static_cast<int>(r.y) + 3; y < static_cast<int>(r.y + r.h) - 3; ++y)
    for (int x = static_cast<int>(r.x) + 3; x < static_cast<int>(r.x + r.w) - 3; ++x) {
      const unsigned char *p = a.at(x, y), *q = b.at(x, y);
      sum += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      n += 3;
    }
  return n ? sum / n : 0;
}

TEST_P(OverField, PanelsHideWhatLiesUnderThem) {
  UI_Hero* ui = Match_Context::Of(*w_).hero_panels;
  ASSERT_TRUE(ui && ui->panel_hero.get() && ui->panel_home.get());
  const Vec2 win = display_->size();
  struct Panel {
    const char* what;
    UiPixelRect rect;
  };
  std::vector<Panel> panels;
  for (const char* name : {"Resources", "BtnExit", "Table"}) {
    Entity* e = named(name);
    ASSERT_NE(e, nullptr) << name;
    panels.push_back({name, UiScreenRect(*e, win)});
  }
  panels.push_back({"a recruit slot", UiScreenRect(*ui->panel_hero->child(0), win)});
  panels.push_back({"a build slot", UiScreenRect(*ui->panel_home->child(0), win)});
  const Camera* mc = nullptr;  // the minimap's camera, also while it rests between refreshes
  for (const auto& e : w_->entities())
    if (e->tag == tag::kCamMap) mc = e->Get<Camera>();
  ASSERT_NE(mc, nullptr);
  panels.push_back({"the minimap",
                    {mc->viewport_x * win.x, mc->viewport_y * win.y, mc->viewport_w * win.x, mc->viewport_h * win.y}});

  const Picture before = screenshot("panels-" + size_name({GetParam(), 0}));
  ASSERT_GT(before.w, 0);
  // Under each panel's middle a white block on the field and a name label as a commander's, and
  // one more of each on the open field, where they must show.
  const UiPixelRect open{0.35f * win.x - 20, 0.5f * win.y - 20, 40, 40};
  std::vector<Vec2> spots{open.center()};
  for (const Panel& p : panels) spots.push_back(p.rect.center());
  for (const Vec2 spot : spots) {
    const Vec2 at = world_of(spot);
    Entity* block = w_->Create("Probe");
    block->layer = Layers::Index(layer::kHeroMe);  // not a layer the minimap draws: only the field shows it
    block->set_position({at.x, at.y, 0});
    auto* r = block->Add<SpriteRenderer>();
    r->size = {4, 4};
    r->sort_order = 100;
    Entity* label = w_->Create("ProbeLabel");
    label->set_position({at.x, at.y, 0});
    label->Add<UiCanvas>(UiCanvas::Space::world);
    auto* t = label->Add<UiText>();
    t->text = "wwwwwwww";
    t->font_size = 2;
  }
  frames(2);
  const Picture after = screenshot("panels-probed-" + size_name({GetParam(), 0}));
  ASSERT_GT(after.w, 0);
  EXPECT_GT(mean_difference(before, after, open), 40) << "the probe does not show on the open field";
  for (const Panel& p : panels)
    EXPECT_LT(mean_difference(before, after, p.rect), 2.0) << "the field shows through " << p.what;
}

TEST_P(OverField, AQuarterOfTheWindowDragFromABuildSlotPlacesABuilding) {
  UI_Hero* ui = Match_Context::Of(*w_).hero_panels;
  ASSERT_TRUE(ui && ui->panel_home.get());
  pc_->food = pc_->wood = pc_->ston = pc_->gold = 1000;
  const Vec2 win = display_->size();
  Entity* slot = ui->panel_home->child(0);
  ASSERT_NE(slot, nullptr);
  const Vec2 press = UiScreenRect(*slot, win).center();
  pointer(press);
  frames(2);
  pointer(press, true);
  frames(2);
  CreHome* g = ghost();
  ASSERT_NE(g, nullptr) << "the slot's press began no ghost";
  EXPECT_EQ(g->why, CreHome::Why::over_panel) << "on the slot itself";
  Entity* label = g->entity().Find(CreHome::kLabelName);
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->active_self()) << "a red ghost says why";

  // A quarter of the window's width towards the open field left of the commander, off every panel.
  const Vec2 toward = Vec2{0.35f * win.x, 0.45f * win.y} - press;
  const Vec2 to = press + toward * (win.x / 4 / toward.length());
  ASSERT_GT(to.x, 0);
  ASSERT_GT(to.y, 0);
  pointer(to);
  frames(3);
  EXPECT_EQ(g->why, CreHome::Why::none) << "a quarter of the window is "
                                        << distance(Vec3{world_of(press).x, world_of(press).y, 0},
                                                    g->entity().position())
                                        << " units";
  EXPECT_FALSE(label->active_self());
  screenshot("drag-" + size_name({GetParam(), 0}));
  pointer(to, false);
  frames(3);
  EXPECT_EQ(ghost(), nullptr);
  int placed = 0;
  for (const auto& e : w_->entities())
    if (auto* h = e->Get<Home_Status>(); h && h->enabled() && !e->destroying()) ++placed;
  EXPECT_EQ(placed, 1) << "no building placed";
}

INSTANTIATE_TEST_SUITE_P(Windows, OverField, ::testing::Values(WindowSize{1280, 720}, WindowSize{844, 390}), size_name);

}  // namespace

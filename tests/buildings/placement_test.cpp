// The placement ghost in a match world without a network: the grid and the arena clamp, the
// verdict and the words that explain it (the 20-unit rule, the blocking box, a pointer over a
// panel), what a release places and charges, the
// commander's attack switch, and the resource path of the placed building.
#include "model/contract.h"
#include "tests/buildings/fixture.h"

#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/physics.h"

using namespace plat;

namespace {

struct PlacementTest : ::testing::Test {
  testsupport::LocalMatch m;
  Player_Control* pc = nullptr;
  int fram = testsupport::kind_of(m.homes, home_kind::kFram);

  void SetUp() override {
    pc = m.commander();
    pc->food = pc->wood = pc->ston = pc->gold = 1000;
  }
  void pointer(Vec2 at) { m.w.input().SetPointer({}, at); }
  void fire(bool held) { m.w.input().SetButton("Fire1", held); }
  // Presses the build slot of kind idd with "Fire1" held at `at`, as a player does.
  CreHome* press(int idd, Vec2 at) {
    pointer(at);
    fire(true);
    Entity* slot = m.ui->panel_home->child(idd);
    slot->Get<UiPointerDown>()->on_pointer_down();
    m.steps(1);
    return ghost();
  }
  CreHome* ghost() const {
    for (const auto& e : m.w.entities())
      if (auto* g = e->Get<CreHome>(); g && g->enabled() && !e->destroying()) return g;
    return nullptr;
  }
  // Drags the ghost to `at` (two frames: moved, then judged there) and releases "Fire1".
  void drag_and_release(Vec2 at) {
    pointer(at);
    m.steps(2);
    fire(false);
    m.steps(1);
  }
  float total() const { return pc->food + pc->wood + pc->ston + pc->gold; }
};

TEST_F(PlacementTest, GhostFollowsThePointerOnTheWholeUnitGridInsideTheArena) {
  struct Case {
    Vec2 pointer;
    Vec2 ghost;
  };
  const Case cases[] = {
      {{300.6f, 0}, {249, 0}},    {{-0.4f, 0}, {0, 0}},          {{15.99f, 0}, {15, 0}},
      {{12.7f, -3.2f}, {12, -3}}, {{-300.2f, 999}, {-249, 249}}, {{-15.99f, 0.99f}, {-15, 0}},
  };
  CreHome* g = press(fram, {0.5f, 0.5f});
  ASSERT_NE(g, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pointer " << c.pointer.x << ", " << c.pointer.y);
    pointer(c.pointer);
    m.steps(1);
    EXPECT_FLOAT_EQ(g->entity().position().x, c.ghost.x);
    EXPECT_FLOAT_EQ(g->entity().position().y, c.ghost.y);
    const Vec3 snapped = CreHome::Snap(c.pointer);
    EXPECT_FLOAT_EQ(snapped.x, c.ghost.x);
    EXPECT_FLOAT_EQ(snapped.y, c.ghost.y);
  }
}

TEST_F(PlacementTest, GhostIsRedNearWhereItBeganAndOverABlockingBodyWhiteOnAFreeSpotFarEnough) {
  Entity* rock = m.w.Create("Rock");
  rock->layer = Layers::Index(layer::kDefault);
  rock->set_position({-40, 0, 0});
  Collider::Box(*rock, {2, 2});
  CreHome* g = press(fram, {0, 0});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->entity().layer, Layers::Index(layer::kHeroMe));
  using Why = CreHome::Why;
  struct Case {
    const char* what;
    Vec2 at;
    bool over_panel;
    Why why;
  };
  const Case cases[] = {
      {"19 units from the start", {19, 0}, false, Why::too_near},
      {"20 units from the start", {20, 0}, false, Why::none},
      {"the pointer over a panel, on a free spot far enough", {20, 0}, true, Why::over_panel},
      {"the box touches the rock's edge", {-37.5f, 0}, false, Why::blocked},
      {"over the rock", {-40, 0}, false, Why::blocked},
      {"over the rock and a panel", {-40, 0}, true, Why::over_panel},
      {"just clear of the rock", {-36, 0}, false, Why::none},
      {"back where it began, by the rock's side", {-2, 0}, false, Why::too_near},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pointer(c.at);
    m.w.input().SetPointerOverUi(c.over_panel);
    m.steps(2);  // moved there, then judged there
    const bool white = c.why == Why::none;
    EXPECT_EQ(g->verdict() == CreHome::kWhite, white);
    EXPECT_EQ(g->verdict() == CreHome::kRed, !white);
    EXPECT_EQ(g->why, c.why);
    // The label over the ghost says why it is red, and is gone while it is white.
    Entity* label = g->entity().Find(CreHome::kLabelName);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->active_self(), !white);
    EXPECT_EQ(label->Get<UiText>()->text, CreHome::WhyText(c.why));
  }
}

TEST_F(PlacementTest, ReleaseOverAPanelPlacesNothing) {
  const float before = total();
  ASSERT_NE(press(fram, {0.5f, 0.5f}), nullptr);
  m.w.input().SetPointerOverUi(true);
  drag_and_release({40, 0});  // far enough and free, but under a panel
  EXPECT_EQ(ghost(), nullptr);
  EXPECT_TRUE(m.buildings().empty());
  EXPECT_FLOAT_EQ(total(), before);
}

TEST_F(PlacementTest, ReleaseOverRedPlacesAndChargesNothingAndRemovesTheGhost) {
  const float before = total();
  ASSERT_NE(press(fram, {0.5f, 0.5f}), nullptr);
  EXPECT_TRUE(pc->not_atk);
  drag_and_release({10, 0});  // still less than 20 units from where it began
  EXPECT_EQ(ghost(), nullptr);
  EXPECT_TRUE(m.buildings().empty());
  EXPECT_FLOAT_EQ(total(), before);
  EXPECT_FALSE(pc->not_atk);
}

TEST_F(PlacementTest, ReleaseOverWhitePlacesTheBuildingThereAndChargesTheFullCostOnce) {
  ASSERT_NE(press(fram, {0.5f, 0.5f}), nullptr);
  EXPECT_TRUE(pc->not_atk);
  drag_and_release({30.7f, -25.2f});
  EXPECT_EQ(ghost(), nullptr);
  EXPECT_FALSE(pc->not_atk);
  const auto built = m.buildings();
  ASSERT_EQ(built.size(), 1u);
  Entity& b = built[0]->entity();
  EXPECT_EQ(b.name, "Fram(Clone)");
  EXPECT_FLOAT_EQ(b.position().x, 30);
  EXPECT_FLOAT_EQ(b.position().y, -25);
  EXPECT_EQ(built[0]->player_ref.get(), &pc->entity());
  EXPECT_EQ(b.layer, Layers::Index(layer::kHome));
  EXPECT_FALSE(b.Get<CreHome>()->enabled());
  const home_data& cost = Match_Context::Of(m.w).Catalogue()->homegame_data[static_cast<size_t>(fram)];
  EXPECT_FLOAT_EQ(pc->food, 1000.f - static_cast<float>(cost.food));
  EXPECT_FLOAT_EQ(pc->wood, 1000.f - static_cast<float>(cost.wood));
  EXPECT_FLOAT_EQ(pc->ston, 1000.f - static_cast<float>(cost.ston));
  EXPECT_FLOAT_EQ(pc->gold, 1000.f - static_cast<float>(cost.gold));
  m.steps(5);  // nothing more is charged afterwards
  EXPECT_FLOAT_EQ(pc->gold, 1000.f - static_cast<float>(cost.gold));
}

// A phone: a tap on the build slot makes the ghost under the finger, which waits there; a tap on
// the field far enough away moves it there and places the building when the finger lifts. A second
// tap near the slot would have placed nothing.
TEST_F(PlacementTest, OnATouchScreenATapOnABuildSlotThenATapOnTheFieldPlacesTheBuilding) {
  struct Case {
    const char* what;
    Vec2 field;  // world point of the second tap
    bool placed;
  };
  const Case cases[] = {{"far enough", {30.7f, -25.2f}, true}, {"too close to the slot", {5, -40}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input& in = m.w.input();
    TouchControls touch;
    touch.AddInterface({0, 300, 400, 100});  // the build row, window pixels
    const Vec2 slot_world{0, -45};
    touch.FingerDown(1, {20, 350}, slot_world, in);
    m.ui->panel_home->child(static_cast<size_t>(fram))->Get<UiPointerDown>()->on_pointer_down();
    m.steps(1);
    touch.FingerUp(1, {20, 350}, slot_world, in);
    m.steps(2);
    CreHome* g = ghost();
    ASSERT_NE(g, nullptr) << "the slot's tap left no ghost";
    EXPECT_FLOAT_EQ(g->begin.y, slot_world.y) << "the ghost begins under the finger";
    touch.FingerDown(2, {200, 100}, c.field, in);
    m.steps(2);
    touch.FingerUp(2, {200, 100}, c.field, in);
    m.steps(1);
    EXPECT_EQ(ghost(), nullptr);
    EXPECT_EQ(m.buildings().size(), c.placed ? 1u : 0u);
    for (Home_Status* h : m.buildings()) m.w.Destroy(&h->entity());
    m.steps(1);
  }
}

TEST_F(PlacementTest, CommanderDoesNotAttackWithFire1WhileTheGhostLives) {
  ASSERT_NE(press(fram, {0.5f, 0.5f}), nullptr);
  pointer({40, 0});
  m.steps(3);
  EXPECT_TRUE(pc->not_atk);
  EXPECT_FALSE(pc->anim->GetBool(anim::kAtk));  // "Fire1" held, yet no attack
}

TEST_F(PlacementTest, PlacementWhileTheCommanderIsGoneDoesNothing) {
  ASSERT_NE(press(fram, {0.5f, 0.5f}), nullptr);
  m.w.Destroy(&pc->entity());
  pc = nullptr;
  drag_and_release({40, 0});
  EXPECT_EQ(ghost(), nullptr);
  EXPECT_TRUE(m.buildings().empty());
}

TEST_F(PlacementTest, ResourcePathIsHomeAndTheNameWithEveryCloneMarkRemoved) {
  struct Case {
    const char* ghost_name;
    const char* path;
  };
  const Case cases[] = {
      {"Fram(Clone)", "Home/Fram"},
      {"Tower(Clone)(Clone)", "Home/Tower"},
      {"Gold", "Home/Gold"},
      {"Wo(Clone)od", "Home/Wood"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreHome::ResourcePath(c.ghost_name), c.path) << c.ghost_name;
}

TEST_F(PlacementTest, EachBuildingTemplateMakesAGhostWithItsBuildingSwitchedOff) {
  for (const Home_Template& t : m.homes) {
    SCOPED_TRACE(t.name);
    CreHome* g = press(testsupport::kind_of(m.homes, t.name), {0.5f, 0.5f});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->entity().name, t.name + "(Clone)");
    EXPECT_FALSE(g->entity().Get<Home_Status>()->enabled());
    fire(false);
    m.steps(1);
  }
}

}  // namespace

// Overhead bars, the upright bar rule, the camera follower, the spinner and the sprite colour.
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/builders.h"
#include "content/content.h"
#include "content/heroes.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/world.h"
#include "ui/FollowTarget.h"
#include "ui/ScrCanvasObj.h"
#include "ui/Scr_Rot.h"
#include "ui/SpriteOutline.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

struct UiTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
};

TEST_F(UiTest, CommanderTurnedNinetyDegreesKeepsItsBarLevelOneUnitBelow) {
  RegisterCommanderTemplates(templates, Player_Values{});
  Entity* e = w.Instantiate(path::kPlayer, {4, 6, 0}, 0);
  e->Get<Player_Control>()->is_mine = false;  // no input: only the after-update rules run
  w.Frame(0);
  e->set_rotation(90);
  w.Frame(World::kFixedStep);
  Entity& bar = e->Get<Player_Control>()->canvasUI->entity();
  EXPECT_FLOAT_EQ(bar.rotation(), 0);
  EXPECT_NEAR(bar.position().x, 4, 1e-5f);
  EXPECT_NEAR(bar.position().y, 5, 1e-5f);
  // Its widgets sit where the bar is, not swung round with the commander.
  Entity* slider = bar.child(0)->child(0);
  EXPECT_NEAR(slider->position().x, 4, 1e-5f);
  EXPECT_NEAR(slider->position().y, 5, 1e-5f);
}

// A showing that something other than the hero starts (a trap burning it, say) keeps the bar level
// and one unit below the hero while the hero moves and turns; when the showing ends the bar is left.
TEST_F(UiTest, HeroBarShownByAnotherPartStaysLevelOneUnitBelowTheMovingHero) {
  auto data = std::make_unique<Scr_GameData>();
  data->color = {{1, 1, 1, 1}};
  hero_data sword;
  sword.hero_hp = 100;
  data->herogame_data = {sword};
  Match_Context::Of(w).catalogue = std::move(data);
  RegisterCommanderTemplates(templates, Player_Values{});
  RegisterHeroTemplates(templates);
  Entity* cmd = w.Instantiate(path::kPlayer, {4, 6, 0}, 0);
  auto* pc = cmd->Get<Player_Control>();
  pc->is_mine = false;    // no input: the commander stands, turned
  cmd->set_rotation(90);  // its heroes face its way
  auto* hero = w.Instantiate(path::kHero)->Get<Hero_Status>();
  ASSERT_TRUE(hero->Setup(cmd, 0));
  w.Frame(0);
  ScrCanvasObj* bar = hero->scr_canvasobj.get();
  while (bar->show) w.Frame(World::kFixedStep);  // the hero's own showing at creation is over

  bar->showDelay(0.5f);  // from elsewhere
  for (int i = 0; i < 20; ++i) {
    const Vec3 before = hero->entity().position();
    const float facing = hero->entity().rotation();
    const float turn = 90 + 4 * static_cast<float>(i + 1);
    cmd->set_position(cmd->position() + Vec3{0.3f, 0.1f, 0});  // the rings go along
    cmd->set_rotation(turn);                                   // and the hero turns with it
    w.Frame(World::kFixedStep);
    const Vec3 p = hero->entity().position();
    ASSERT_NE(p, before) << "the hero moves";
    if (i > 0) { ASSERT_NE(hero->entity().rotation(), facing) << "the hero turns"; }
    EXPECT_NEAR(bar->entity().rotation(), 0, 1e-3f) << i;
    EXPECT_NEAR(bar->entity().position().x, p.x, 1e-4f) << i;
    EXPECT_NEAR(bar->entity().position().y, p.y - 1, 1e-4f) << i;
  }
  while (bar->show) w.Frame(World::kFixedStep);
  const Vec3 left = bar->entity().local_position();
  w.Frame(World::kFixedStep);
  EXPECT_EQ(bar->entity().local_position(), left);  // hidden: carried along, not placed
}

struct BarTest : UiTest {
  ScrCanvasObj* bar = nullptr;
  void SetUp() override {
    Entity* owner = w.Create("owner");
    bar = BuildOverheadBar(w, *owner, Bar_Values{})->Get<ScrCanvasObj>();
    bar->Off_UI();
  }
  bool shown() const { return bar->slider_hp->entity().active_self() && bar->txt_name->entity().active_self(); }
};

TEST_F(BarTest, SetHpRaisesTheMaximumBeforeTheValue) {
  bar->slider_hp->set_max_value(10);
  bar->setHP(15, 20);
  EXPECT_EQ(bar->slider_hp->value, 15);
  EXPECT_EQ(bar->slider_hp->max_value, 20);
}

TEST_F(BarTest, SecondShowDelayDuringAShowingDoesNotExtendIt) {
  bar->showDelay(1);
  EXPECT_TRUE(shown());
  while (w.time() < 0.45f) w.Frame(0.1f);
  bar->showDelay(1);  // at 0.5 s
  while (w.time() < 0.85f) w.Frame(0.1f);
  EXPECT_TRUE(shown());  // 0.9 s
  w.Frame(0.1f);
  EXPECT_FALSE(shown());  // 1 s
  EXPECT_FALSE(bar->show);
}

TEST_F(BarTest, ShowOffShowsAHiddenBarAndSetTextLowerCases) {
  bar->showOff();
  EXPECT_TRUE(shown());
  bar->setText("Ada LOVELACE");
  EXPECT_EQ(bar->txt_name->text, "ada lovelace");
}

TEST_F(UiTest, FollowerWithFactorOfOneOrMoreLandsOnItsGoal) {
  Entity* target = w.Create("target");
  for (float smooth : {50.f, 500.f}) {  // × 0.02 s = 1 and 10
    target->set_position({3, 4, 0});
    Entity* cam = w.Create("cam");
    cam->set_position({0, 0, -10});
    auto* f = cam->Add<FollowTarget>();
    f->target = target->ref();
    f->smoothTime = smooth;
    w.Frame(0);  // starts: offset = (-3, -4, -10)
    target->set_position({13, -6, 0});
    w.Frame(World::kFixedStep);
    EXPECT_EQ(cam->position(), (Vec3{10, -10, -10})) << smooth;
    w.Destroy(cam);
    w.Frame(0);
  }
}

TEST_F(UiTest, FollowerClosesAFractionOfTheGapAndKeepsItsDepth) {
  Entity* target = w.Create("target");
  Entity* cam = w.Create("cam");
  cam->set_position({0, 0, -10});
  auto* f = cam->Add<FollowTarget>();
  w.Frame(0);
  EXPECT_EQ(Match_Context::Of(w).follow, f);
  f->target = target->ref();  // set after the start: offset stays (0, 0, 0)
  target->set_position({10, 0, 5});
  w.Frame(World::kFixedStep);
  EXPECT_NEAR(cam->position().x, 10 * 0.15f * World::kFixedStep, 1e-5f);
  EXPECT_EQ(cam->position().z, -10);
  w.Destroy(target);
  w.Frame(0);
  const Vec3 still = cam->position();
  w.Frame(World::kFixedStep);
  EXPECT_EQ(cam->position(), still);
}

TEST_F(UiTest, SpinnerTurnsFiftyDegreesPerSecond) {
  Entity* e = w.Create("spin");
  e->Add<Scr_Rot>();
  w.Frame(0);
  for (int i = 0; i < 10; ++i) w.Frame(0.1f);
  EXPECT_NEAR(e->rotation(), 50, 1e-3f);
}

TEST_F(UiTest, SpriteOutlineSetsColorAndKeepsOtherProperties) {
  Entity* e = w.Create("s");
  auto* r = e->Add<SpriteRenderer>();
  MaterialPropertyBlock b;
  b.SetColor("Glow", {0, 1, 0, 1});
  r->SetPropertyBlock(b);
  auto* o = e->Add<SpriteOutline>();
  o->color = {1, 0, 0, 1};
  w.Frame(0.02f);
  MaterialPropertyBlock now;
  r->GetPropertyBlock(now);
  EXPECT_EQ(now.GetColor("Color"), (Color{1, 0, 0, 1}));
  EXPECT_EQ(now.GetColor("Glow"), (Color{0, 1, 0, 1}));
  EXPECT_EQ(r->final_color(), (Color{1, 0, 0, 1}));
  o->color = {0, 0, 1, 1};
  o->set_enabled(false);  // applied once more as it is switched off
  r->GetPropertyBlock(now);
  EXPECT_EQ(now.GetColor("Color"), (Color{0, 0, 1, 1}));
}

}  // namespace

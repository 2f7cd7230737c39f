// A world that no display will draw (a headless game) leaves out what only a display reads: the
// ground under the field and the widgets of the overhead bars. What the rules look up stays.
#include "commander/Player_Control.h"
#include "content/builders.h"
#include "content/content.h"
#include "model/contract.h"
#include "platform/world.h"
#include "ui/ScrCanvasObj.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

using namespace plat;

namespace {

int named(const World& w, std::string_view name) {
  int n = 0;
  for (const auto& e : w.entities()) n += e->name == name;
  return n;
}

std::map<std::string, int> tagged(const World& w) {
  std::map<std::string, int> tags = w.CountTags();
  tags.erase("Untagged");
  return tags;
}

TEST(NeverDrawn, MatchHasNoGroundNorBarWidgetsAndEveryTaggedPartTheRulesFind) {
  Templates templates;
  Scenes scenes;
  ASSERT_TRUE(RegisterContent(templates, scenes).empty());
  World drawn{templates, scenes}, unseen{templates, scenes};
  unseen.set_never_drawn(true);
  for (World* w : {&drawn, &unseen}) {
    w->LoadScene(scene::kRoomGame);
    for (int i = 0; i < 10; ++i) w->Frame(0.05f);
  }
  EXPECT_GT(named(drawn, "Tile"), 100);
  EXPECT_EQ(named(unseen, "Tile"), 0);
  EXPECT_EQ(tagged(unseen), tagged(drawn));
  EXPECT_NE(unseen.Find("Table"), nullptr);  // the scoreboard, which the status line reads

  for (World* w : {&drawn, &unseen}) {
    Entity* commander = w->FindWithTag(tag::kPlayer);
    ASSERT_NE(commander, nullptr);
    ScrCanvasObj* bar = commander->Get<Player_Control>()->canvasUI.get();
    ASSERT_NE(bar, nullptr) << "the bar's behaviour stays in both";
    const bool widgets = w == &drawn;
    EXPECT_EQ(bar->txt_name.get() != nullptr, widgets);
    EXPECT_EQ(bar->slider_hp.get() != nullptr, widgets);
    EXPECT_EQ(bar->entity().child_count() > 0, widgets);
  }
  EXPECT_LT(unseen.entities().size() + 1000, drawn.entities().size());
}

// The bar's own rules hold without its widgets: a timed showing ends on time, and an upright bar
// stays level one unit below its owner while the showing runs.
TEST(NeverDrawn, BarWithoutWidgetsKeepsItsShowingAndTheUprightRule) {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  w.set_never_drawn(true);
  Entity* owner = w.Create("owner");
  ScrCanvasObj* bar = BuildOverheadBar(w, *owner, Bar_Values{})->Get<ScrCanvasObj>();
  bar->upright = true;
  bar->setHP(5, 10);  // nothing to set: no harm either
  bar->setText("Ada");
  bar->showDelay(1);
  EXPECT_TRUE(bar->show);
  for (int i = 0; i < 8; ++i) {
    owner->set_position({static_cast<float>(i), 2, 0});
    owner->set_rotation(30.0f * static_cast<float>(i));
    w.Frame(0.1f);
    EXPECT_NEAR(bar->entity().rotation(), 0, 1e-3f) << i;
    EXPECT_NEAR(bar->entity().position().x, static_cast<float>(i), 1e-4f) << i;
    EXPECT_NEAR(bar->entity().position().y, 1, 1e-4f) << i;
  }
  while (w.time() < 1.05f) w.Frame(0.1f);
  EXPECT_FALSE(bar->show);
}

}  // namespace

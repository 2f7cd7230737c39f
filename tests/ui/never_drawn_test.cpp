// A world that no display will draw (a headless game) leaves out what only a display reads: the
// ground under the field, the overhead bars, the minimap dots. What the rules look up stays.
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/contract.h"
#include "platform/world.h"
#include "ui/ScrCanvasObj.h"
#include "world/Wood_Status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Entities under `e` (itself included) with one of the names that only a display reads.
int looked_at_only(const Entity& e) {
  int n = e.name == "Canvas" || e.name == "MapDot" || e.name == "Ring" || e.name == "Tile";
  for (const Entity* c : e.children()) n += looked_at_only(*c);
  return n;
}

struct NeverDrawn : ::testing::Test {
  Templates templates;
  Scenes scenes;
  void SetUp() override { ASSERT_TRUE(RegisterContent(templates, scenes).empty()); }
};

TEST_F(NeverDrawn, MatchHasNoGroundBarsOrDotsAndEveryTaggedPartTheRulesFind) {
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
  EXPECT_LT(unseen.entities().size() + 1000, drawn.entities().size());

  for (World* w : {&drawn, &unseen}) {
    Entity* commander = w->FindWithTag(tag::kPlayer);
    ASSERT_NE(commander, nullptr);
    const bool shown = w == &drawn;
    EXPECT_EQ(commander->Get<Player_Control>()->canvasUI.get() != nullptr, shown);
    EXPECT_EQ(commander->Find("MapDot") != nullptr, shown);
  }
}

// Each template that carries a bar or a dot elsewhere is built without them, and its rules run:
// they start and play their frames, and a node is harvested down.
TEST_F(NeverDrawn, TemplatesLeaveOutBarsAndDotsAndTheirRulesRun) {
  World w{templates, scenes};
  w.set_never_drawn(true);
  std::vector<Entity*> made;
  for (const char* p : {path::kPlayer, path::kHero, path::kMonster, "Wood", "Food", "Ston", "Home/Fram"}) {
    Entity* e = w.Instantiate(p, {made.empty() ? 0.0f : 20.0f * static_cast<float>(made.size()), 0, 0});
    ASSERT_NE(e, nullptr) << p;
    EXPECT_EQ(looked_at_only(*e), 0) << p;
    made.push_back(e);
  }
  made[3]->set_position({1.5f, 0, 0});  // the commander stands against the tree, and harvests it
  auto* node = made[3]->Get<Wood_Status>();
  const float full = node->hp;
  for (int i = 0; i < 40; ++i) w.Frame(0.05f);
  for (Entity* e : made) {
    EXPECT_FALSE(e->destroying()) << e->name;
    for (const Behaviour* b : e->behaviours()) EXPECT_TRUE(b->started() || !b->enabled()) << e->name;
  }
  EXPECT_LT(node->hp, full);
}

}  // namespace

// The world's designer values (templates/World.json): the shipped file reads cleanly and gives
// three node kinds with distinct pictures; a broken file is reported by file and field, and the
// built-in values stand in for what could not be read.
#include "content/world.h"

#include "model/contract.h"
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An asset folder of the test's own holding one World.json and one sprite.
struct WorldValuesFolder {
  WorldValuesFolder() {
    fs::create_directories(dir / "templates");
    fs::create_directories(dir / "sprites");
    std::ofstream(dir / "sprites" / "tree.png") << "png";
    previous = plat::asset_root();
    plat::set_asset_root(dir.string());
  }
  ~WorldValuesFolder() { plat::set_asset_root(previous); }
  void write(const std::string& text) const { std::ofstream(dir / "templates" / "World.json") << text; }
  testsupport::TempDir own{"arena-world-values"};
  fs::path dir = own.path();
  std::string previous;
};

TEST(WorldValues, ShippedFileReadsCleanlyWithThreeDistinctNodes) {
  std::vector<std::string> errors;
  const World_Values v = ReadWorldValues(&errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(v.nodes.size(), 3u);
  std::set<std::string> names, sprites;
  for (const Node_Values& n : v.nodes) {
    names.insert(n.name);
    sprites.insert(n.sprite.path);
    EXPECT_GT(n.hp, 0.f) << n.name;
    EXPECT_TRUE(plat::asset_exists(n.sprite.path)) << n.sprite.path;
  }
  EXPECT_EQ(names, (std::set<std::string>{tag::kWood, tag::kFood, tag::kSton}));
  EXPECT_EQ(sprites.size(), 3u);
}

TEST(WorldValues, BrokenFileNamesFileAndFieldAndKeepsTheBuiltInValue) {
  struct Case {
    const char* text;
    const char* error;  // part of the one error expected
  };
  const Case cases[] = {
      {R"({"nodes": {"Wood": {"hp": -4}}})", "templates/World.json: nodes.Wood.hp = -4 is outside 0.5..100000"},
      {R"({"nodes": {"Food": {"hp": "lots"}}})", "templates/World.json: nodes.Food.hp"},
      {R"({"nodes": {"Ston": {"sprite": "sprites/none.png"}}})", "nodes.Ston.sprite names sprites/none.png"},
      {R"({"nodes": {"Wood": {"dot_color": {"r": 2}}}})", "nodes.Wood.dot_color.r"},
      {R"({"nodes": []})", "templates/World.json: nodes"},
      {R"({"probe_radius": 0})", "probe_radius"},
      {R"({"nodes": )", "templates/World.json: line 1"},
  };
  WorldValuesFolder folder;
  const World_Values built_in;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    folder.write(c.text);
    std::vector<std::string> errors;
    const World_Values v = ReadWorldValues(&errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    for (size_t i = 0; i < v.nodes.size(); ++i) {
      EXPECT_EQ(v.nodes[i].hp, built_in.nodes[i].hp);
      EXPECT_EQ(v.nodes[i].sprite, built_in.nodes[i].sprite);
      EXPECT_EQ(v.nodes[i].dot_color, built_in.nodes[i].dot_color);
    }
    EXPECT_EQ(v.probe_radius, built_in.probe_radius);
  }
  // A good value next to a bad one is taken.
  folder.write(R"({"nodes": {"Wood": {"hp": 12, "sprite": "sprites/tree.png", "size": -1}}})");
  std::vector<std::string> errors;
  const World_Values v = ReadWorldValues(&errors);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(v.nodes[0].hp, 12.f);
  EXPECT_EQ(v.nodes[0].sprite.path, "sprites/tree.png");
}

TEST(WorldValues, MissingFileIsReportedAndTheBuiltInValuesServe) {
  WorldValuesFolder folder;
  std::vector<std::string> errors;
  const World_Values v = ReadWorldValues(&errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("templates/World.json"), std::string::npos);
  EXPECT_EQ(v.nodes.size(), 3u);
}

}  // namespace

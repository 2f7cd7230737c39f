/*
 * Builds a complete asset folder on disk and points the platform's asset root at it for as long as
 * the object lives. The constructor writes sprites and JSON first and switches the root last; the
 * destructor puts the earlier root back. The three static builders return fresh JSON documents
 * that refer to each other by path, so a sprite, template or tag renamed in one must be renamed in
 * the others. Tests change such a document and either load it directly or write it over the file.
 */
#include "fixture.h"

#include "platform/assets.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using nlohmann::json;

AssetFixture::AssetFixture() : previous_root_(plat::asset_root()) {
  if (dir_.empty()) throw std::runtime_error("mkdtemp failed");
  // Must cover the same 26 numbers as the heroes in catalogue(), whose sprite paths are built the
  // same way. Empty content is enough for checks that a file exists.
  for (int k = 0; k < 26; ++k) write("sprites/h" + std::to_string(k) + ".png", "");
  for (const char* s : {"sprites/b0.png", "sprites/b1.png", "sprites/a0.png", "sprites/t0.png"}) write(s, "");
  write_json("GameSetting.json", catalogue());
  write_json("templates/Home.json", home_templates());
  write_json("templates/Amm.json", amm_templates());
  // Last on purpose: if a write above throws, the destructor does not run, and the root must not
  // have been switched by then.
  use();
}

// Runs before the members are destroyed, so the root no longer points at the folder when own_
// goes. Fixtures that overlap must end in reverse order of creation.
AssetFixture::~AssetFixture() { plat::set_asset_root(previous_root_); }

json AssetFixture::catalogue() {
  json heroes = json::array();
  for (int k = 0; k < 26; ++k) {
    // Hero1, Hero3 and so on are guns with range 12 and a projectile; Hero0, Hero2 and so on have
    // range 3, the lowest allowed, and no projectile.
    const bool gun = k % 2 == 1;
    heroes.push_back({{"hero_name", "Hero" + std::to_string(k)},
                      {"hero_spr", "sprites/h" + std::to_string(k) + ".png"},
                      {"hero_hp", 100},
                      {"hero_atk", 10},
                      {"hero_atk_dis", gun ? 12 : 3},
                      {"hero_type", gun ? "gun" : "swod"},
                      {"objAmm", gun ? "Amm/Arrow" : ""},
                      {"food", 10},
                      {"wood", 0},
                      {"ston", 0},
                      {"gold", 0}});
  }
  json colors = json::array();
  // Red rises as blue falls, which keeps all 13 colours distinct: i = 0 gives (0, 0.5, 1), i = 12
  // gives (1, 0.5, 0). The divisor must stay 12.0, as integer division would make the first twelve
  // equal.
  for (int i = 0; i < 13; ++i) colors.push_back({{"r", i / 12.0}, {"g", 0.5}, {"b", 1 - i / 12.0}, {"a", 1}});
  json keys = json::array();
  for (const char* k : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Q", "E", "R",
                        "T", "Y", "U", "F", "G", "H", "Z", "X", "C", "V", "B", "N", "M"})
    keys.push_back(k);
  json homes = json::array({
      {{"home_name", "Fram"},
       {"home_spr", "sprites/b0.png"},
       {"home_obj", "Home/Fram"},
       {"food", 0},
       {"wood", 50},
       {"ston", 20},
       {"gold", 0}},
      {{"home_name", "Wood"},
       {"home_spr", "sprites/b1.png"},
       {"home_obj", "Home/Wood"},
       {"food", 40},
       {"wood", 0},
       {"ston", 40},
       {"gold", 0}},
  });
  return {
      {"verNet", "fixture"}, {"KeyHero", keys}, {"color", colors}, {"herogame_data", heroes}, {"homegame_data", homes}};
}

// The object keys are the names that follow "Home/" in a resource path. Tower is not used by
// catalogue(); it is there for tests of the tower fields.
json AssetFixture::home_templates() {
  return {
      {"Fram",
       {{"homeName", "Fram"},
        {"tag", "HomeFram"},
        {"homeMax", 3},
        {"hometype", "none"},
        {"hp", 400},
        {"hpmax", 400},
        {"sprite", "sprites/b0.png"},
        {"size", 4}}},
      {"Wood",
       {{"homeName", "Wood"},
        {"tag", "HomeWood"},
        {"homeMax", 3},
        {"hometype", "none"},
        {"hp", 400},
        {"hpmax", 400},
        {"sprite", "sprites/b1.png"},
        {"size", 4}}},
      {"Tower",
       {{"homeName", "Tower"},
        {"tag", "HomeTower"},
        {"homeMax", 2},
        {"hometype", "gun"},
        {"hp", 900},
        {"hpmax", 900},
        {"sprite", "sprites/t0.png"},
        {"size", 3},
        {"tower",
         {{"objAmm", "Amm/Arrow"},
          {"atk", 25},
          {"sensor_radius", 20},
          {"sensor_period", 2},
          {"sensor_layers", json::array({"Hero", "ATK"})}}}}},
  };
}

json AssetFixture::amm_templates() {
  return {{"Arrow", {{"sprite", "sprites/a0.png"}, {"size", 1.2}, {"radius", 0.2}}}};
}

void AssetFixture::write(const std::string& relative, const std::string& text) const {
  const auto path = dir_ / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // loads it. Binary mode keeps newlines as given, and an existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

void AssetFixture::remove(const std::string& relative) const { std::filesystem::remove(dir_ / relative); }

void AssetFixture::use() const { plat::set_asset_root(dir_.string()); }

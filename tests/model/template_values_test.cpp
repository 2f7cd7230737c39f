// Building and projectile template values: what the content layer builds templates from and what
// the catalogue's home_obj and objAmm must name.
#include "fixture.h"
#include "model/template_values.h"
#include "platform/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using nlohmann::json;
using ::testing::ElementsAre;

// Goes through the files the fixture wrote, whereas the error cases below pass JSON text straight
// to Read.
TEST(TemplateValues, ReadsBuildingsWithTowerAndLooksUpByResourcePath) {
  AssetFixture fx;
  const Template_Read r = Template_Values::ReadAssets();
  ASSERT_THAT(r.errors, ElementsAre());
  const Home_Template* tower = r.values.home("Home/Tower");
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(tower, nullptr);
  EXPECT_EQ(tower->tag, "HomeTower");
  EXPECT_EQ(tower->homeMax, 2);
  EXPECT_EQ(tower->hometype, Scr_Type::homeType::gun);
  // The tower part is optional, so its presence is checked before its fields are read. Fram,
  // further down, shows the opposite case.
  ASSERT_TRUE(tower->tower);
  EXPECT_EQ(tower->tower->objAmm.path, "Amm/Arrow");
  EXPECT_THAT(tower->tower->sensor_layers, ElementsAre("Hero", "ATK"));
  EXPECT_FALSE(r.values.home("Home/Fram")->tower);
  EXPECT_EQ(r.values.home("Tower"), nullptr);  // a resource path, not a bare name
  // The prefix selects the table: a projectile's path finds nothing among buildings, even though
  // the template exists.
  EXPECT_EQ(r.values.home("Amm/Arrow"), nullptr);
  ASSERT_NE(r.values.amm("Amm/Arrow"), nullptr);
  // The value 0.2 has no exact binary form, so it is compared with a float's tolerance.
  EXPECT_FLOAT_EQ(r.values.amm("Amm/Arrow")->radius, 0.2f);
}

struct TemplateCase {
  const char* name;
  // Receives both documents, as a case may spoil either one; the parameter it leaves alone stays
  // unnamed.
  std::function<void(json& home, json& amm)> change;
  std::string error;
};

// Lets gtest show the case name when a test fails, and has to share the namespace of TemplateCase
// to be found.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class TemplateError : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateError, NamesFileTemplateAndField) {
  // Needed for the sprite files: Read gets its JSON as text but checks sprite paths against the
  // asset root.
  AssetFixture fx;
  json home = AssetFixture::home_templates(), amm = AssetFixture::amm_templates();
  GetParam().change(home, amm);
  const Template_Read r = Template_Values::Read(home.dump(), amm.dump(), plat::asset_exists);
  // ElementsAre with one element also demands that there is no second error, so a fault must not
  // set off follow-on messages.
  EXPECT_THAT(r.errors, ElementsAre(GetParam().error));
}

// The three tag cases cover names the game already uses. SharedTag is reported at "Wood" and
// refers back to "Fram" because nlohmann::json keeps object keys sorted, whatever order the
// fixture lists them in. Range cases step just outside, such as homeMax = 0 for 1..100. Errors
// inside a tower carry the template name followed by the word tower.
const TemplateCase kTemplateCases[] = {
    {"ReservedTag", [](json& h, json&) { h["Fram"]["tag"] = "Wood"; },
     R"(templates/Home.json: "Fram": tag "Wood" has a fixed meaning in the game; a building kind needs a tag of its own)"},
    {"ReservedSceneTag", [](json& h, json&) { h["Fram"]["tag"] = "UIControlPlayer"; },
     R"(templates/Home.json: "Fram": tag "UIControlPlayer" has a fixed meaning in the game; a building kind needs a tag of its own)"},
    {"EngineDefaultTag", [](json& h, json&) { h["Fram"]["tag"] = "Untagged"; },
     R"(templates/Home.json: "Fram": tag "Untagged" has a fixed meaning in the game; a building kind needs a tag of its own)"},
    {"SharedTag", [](json& h, json&) { h["Wood"]["tag"] = "HomeFram"; },
     R"(templates/Home.json: "Wood": tag "HomeFram" is also the tag of "Fram"; each building kind needs a tag of its own)"},
    {"NoLimit", [](json& h, json&) { h["Fram"]["homeMax"] = 0; },
     R"(templates/Home.json: "Fram": homeMax = 0 is outside 1..100)"},
    {"TowerNotMarkedGun", [](json& h, json&) { h["Tower"]["hometype"] = "none"; },
     R"(templates/Home.json: "Tower": has a tower but hometype "none"; a tower's hometype is "gun")"},
    {"TowerUnknownProjectile", [](json& h, json&) { h["Tower"]["tower"]["objAmm"] = "Amm/Bolt"; },
     R"(templates/Home.json: "Tower" tower: objAmm "Amm/Bolt" names no projectile template in templates/Amm.json)"},
    {"TowerSensorPeriod", [](json& h, json&) { h["Tower"]["tower"]["sensor_period"] = 5; },
     R"(templates/Home.json: "Tower" tower: sensor_period = 5 is outside 1..3)"},
    {"TowerUnknownLayer", [](json& h, json&) { h["Tower"]["tower"]["sensor_layers"][1] = "Enemies"; },
     R"(templates/Home.json: "Tower" tower: sensor_layers[1] "Enemies" is not a layer (Default, HeroMe, Hero, Home, ATK))"},
    {"UnknownField", [](json& h, json&) { h["Wood"]["homeMx"] = 3; },
     R"(templates/Home.json: "Wood": unknown field "homeMx")"},
    {"BadTemplateName",
     [](json& h, json&) {
       // Copy first, then erase: after the erase, h["Wood"] would create a null entry and the copy
       // would hold no template.
       h["Big House"] = h["Wood"];
       // Leaves the tag HomeWood in one template only, so the bad name is the sole fault.
       h.erase("Wood");
     },
     R"(templates/Home.json: "Big House": not a template name (letters, digits, '_' and '-' only))"},
    {"ProjectileSpriteMissing", [](json&, json& a) { a["Arrow"]["sprite"] = "sprites/none.png"; },
     R"(templates/Amm.json: "Arrow": sprite "sprites/none.png" is not a file in the asset folder)"},
    {"ProjectileWrongType", [](json&, json& a) { a["Arrow"]["radius"] = json::array(); },
     R"(templates/Amm.json: "Arrow": radius is an array, expected a number)"},
};

// Uses the case name as the last part of the test name, so names in the table must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Each, TemplateError, ::testing::ValuesIn(kTemplateCases),
                         [](const auto& p) { return std::string(p.param.name); });

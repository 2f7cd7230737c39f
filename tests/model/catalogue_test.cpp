// The game catalogue: the shipped data meets every constraint, In() loads once, and every kind of
// bad data stops the load with a message naming file, entry and field.
#include "fixture.h"
#include "model/contract.h"
#include "model/key_names.h"
#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;
using ::testing::ElementsAre;

namespace {

// Feeds a catalogue through the same text-based entry point the game uses, with the building and
// projectile templates taken from the fixture's JSON instead of from files. Sprite paths are still
// checked with plat::asset_exists, so the caller has to keep an AssetFixture alive; without one
// the fixture's sprites are looked up under another asset root.
Scr_GameData::LoadResult load(const json& doc) {
  const Template_Read t = Template_Values::Read(AssetFixture::home_templates().dump(),
                                                AssetFixture::amm_templates().dump(), plat::asset_exists);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
  // return void. A template error here means the fixture itself is broken, not the catalogue under
  // test.
  EXPECT_THAT(t.errors, ElementsAre());
  return Scr_GameData::Load(doc.dump(), "GameSetting.json", t.values, plat::asset_exists);
}

}  // namespace

// Runs on the real designer data, so the checks are floors and ranges rather than exact values:
// kinds, colours and keys can be added without touching this test.
TEST(Catalogue, ShippedCatalogueLoadsAndMeetsTheGamesNeeds) {
  const Scr_GameData::LoadResult r = Scr_GameData::LoadAssets();  // ARENA_ASSETS: the repository's assets/
  ASSERT_THAT(r.errors, ElementsAre());
  ASSERT_TRUE(r.catalogue);
  const Scr_GameData& c = *r.catalogue;

  EXPECT_FALSE(c.verNet.empty());
  EXPECT_GE(c.herogame_data.size(), 26u);
  EXPECT_GE(c.color.size(), 13u);
  // A surplus of keys is allowed, a shortage is not: each hero kind takes the key at its own slot.
  EXPECT_GE(c.KeyHero.size(), c.herogame_data.size());
  for (const std::string& k : c.KeyHero) EXPECT_TRUE(is_known_key_name(k)) << k;

  std::set<std::string> sprites;
  int guns = 0;
  for (const hero_data& h : c.herogame_data) {
    SCOPED_TRACE(h.hero_name);
    // insert().second is false when the path is already in the set, so the second hero to use a
    // sprite fails, and the trace names it.
    EXPECT_TRUE(sprites.insert(h.hero_spr.path).second) << "shared sprite";
    EXPECT_TRUE(plat::asset_exists(h.hero_spr.path));
    EXPECT_TRUE(h.hero_hp >= 20 && h.hero_hp <= 5000);
    EXPECT_TRUE(h.hero_atk >= 5 && h.hero_atk <= 100);
    EXPECT_TRUE(h.hero_atk_dis >= 3 && h.hero_atk_dis <= 100);
    for (int cost : {h.food, h.wood, h.ston, h.gold}) EXPECT_TRUE(cost >= 0 && cost <= 200);
    if (h.hero_type == Scr_Type::heroType::gun) {
      ++guns;
      EXPECT_FALSE(h.objAmm.empty());
    }
  }
  // Together these two lines demand a mix: at least one gun kind, and at least one kind that is
  // not a gun.
  EXPECT_GT(guns, 0);
  EXPECT_LT(guns, static_cast<int>(c.herogame_data.size()));

  // The building kinds the rules name, a tower and a trap, each under "Home/" with a limit.
  const Template_Read t = Template_Values::ReadAssets();
  ASSERT_THAT(t.errors, ElementsAre());
  std::set<std::string> names;
  bool tower = false, trap = false;
  for (const home_data& b : c.homegame_data) {
    const Home_Template* tpl = t.values.home(b.home_obj.path);
    // Fatal, since tpl is dereferenced on the next lines.
    ASSERT_NE(tpl, nullptr) << b.home_obj.path;
    EXPECT_GE(tpl->homeMax, 1);
    names.insert(tpl->homeName);
    // Accumulates over all buildings: one tower and one trap anywhere in the list are enough, and
    // they need not be the same entry.
    tower |= tpl->tower.has_value();
    trap |= tpl->trap;
  }
  // A subset check: the catalogue may hold further building kinds, but these five names must each
  // come from the homeName of some template it refers to.
  for (const char* n : {home_kind::kFram, home_kind::kWood, home_kind::kSton, home_kind::kGold, home_kind::kHome})
    EXPECT_TRUE(names.count(n)) << n;
  EXPECT_TRUE(tower);
  EXPECT_TRUE(trap);
}

TEST(Catalogue, AContextLoadsOnceAndKeepsTheSameCatalogue) {
  AssetFixture fx;
  Match_Context match;
  // Kept as a pointer so that the later access can be compared by address. Equal contents would
  // not show that nothing was loaded a second time.
  const Scr_GameData* first = match.Catalogue();
  ASSERT_NE(first, nullptr);
  // An empty string is how CheckCatalogue reports that there is no problem.
  EXPECT_EQ(match.CheckCatalogue(), "");
  EXPECT_EQ(first->verNet, "fixture");

  // Later accesses do not read the file again: a broken file now changes nothing.
  fx.write("GameSetting.json", "{ broken");
  EXPECT_EQ(match.Catalogue(), first);
  EXPECT_EQ(match.CheckCatalogue(), "");

  Match_Context next;  // another world's: it loads for itself and sees the broken file
  plat::LogCapture log;
  // Silences the console for the errors this test provokes on purpose. Only EXPECT may stand
  // between here and the switch back on: a failing ASSERT would return early and leave the console
  // off for the tests that follow.
  plat::set_log_console(false);
  EXPECT_EQ(next.Catalogue(), nullptr);
  plat::set_log_console(true);
  // Columns count from 1: in "{ broken" the brace is column 1, the space column 2, and the b that
  // cannot start a key column 3.
  EXPECT_TRUE(log.contains_error("GameSetting.json: line 1, column 3: "));
}

// Plants two independent faults, a hero cost of 250 and a missing projectile file, to show that
// the first one found does not hide the other.
TEST(Catalogue, BadCatalogueIsLoggedOnceStopsStartUpAndIsNotRetried) {
  AssetFixture fx;
  json doc = AssetFixture::catalogue();
  doc["herogame_data"][3]["food"] = 250;
  fx.write_json("GameSetting.json", doc);
  fx.remove("templates/Amm.json");

  Match_Context match;
  plat::LogCapture log;
  plat::set_log_console(false);
  EXPECT_EQ(match.Catalogue(), nullptr);
  // The second request must give null again without logging again; the line count below would show
  // a repeat.
  EXPECT_EQ(match.Catalogue(), nullptr);
  const std::string check = match.CheckCatalogue();
  plat::set_log_console(true);

  // Both files' problems, each logged once at error level although the catalogue was asked for three times.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, plat::LogLevel::error);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text in the
  // brackets is left open.
  EXPECT_EQ(log.lines()[0].text.rfind("templates/Amm.json: cannot be read (", 0), 0u) << log.lines()[0].text;
  EXPECT_EQ(log.lines()[1].text, R"(GameSetting.json: herogame_data[3] "Hero3": food = 250 is outside 0..200)");
  // CheckCatalogue hands back the same messages in log order, joined by a newline with none at the
  // end.
  EXPECT_EQ(check, log.lines()[0].text + "\n" + log.lines()[1].text);

  // Repairing the files helps only a context that has not tried yet.
  fx.write_json("GameSetting.json", AssetFixture::catalogue());
  fx.write_json("templates/Amm.json", AssetFixture::amm_templates());
  // A failed load is remembered just as a successful one is, so the repaired files make no
  // difference to this context.
  EXPECT_EQ(match.Catalogue(), nullptr);
  EXPECT_NE(Match_Context().Catalogue(), nullptr);
}

// The baseline for the error cases below: they expect an exact list of errors after one change,
// which only means something if the unchanged fixture yields none.
TEST(Catalogue, FixtureIsValid) {
  AssetFixture fx;
  const auto r = load(AssetFixture::catalogue());
  EXPECT_THAT(r.errors, ElementsAre());
  ASSERT_TRUE(r.catalogue);
  EXPECT_EQ(r.catalogue->herogame_data[1].hero_type, Scr_Type::heroType::gun);
  EXPECT_EQ(r.catalogue->herogame_data[1].objAmm.path, "Amm/Arrow");
  EXPECT_EQ(r.catalogue->homegame_data[1].home_obj.path, "Home/Wood");
  // The last colour's red is 12 / 12.0, the upper end of the allowed range 0..1.
  EXPECT_FLOAT_EQ(r.catalogue->color[12].r, 1.0f);
}

// One change to the valid fixture, and the errors it must produce (one, unless the case is about two).
struct BadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Edits a fresh copy of the valid catalogue in place, so cases cannot affect one another.
  std::function<void(json&)> change;
  // The complete list in the order reported, compared word for word.
  std::vector<std::string> errors;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of BadCase.
// Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CatalogueError : public ::testing::TestWithParam<BadCase> {};

TEST_P(CatalogueError, NamesFileEntryAndField) {
  // Never used by name, but it supplies the sprite files and the asset root that load() checks
  // paths against.
  AssetFixture fx;
  json doc = AssetFixture::catalogue();
  GetParam().change(doc);
  const auto r = load(doc);
  // One error of whatever kind in the table is enough to withhold the whole catalogue; there is no
  // partial result.
  EXPECT_FALSE(r.catalogue);
  // Equality of the whole list also catches follow-on errors: a fault that sets off a second,
  // misleading message fails the case.
  EXPECT_EQ(r.errors, GetParam().errors);
}

// Indices count from 0, so erase(25) drops the last of 26 entries and leaves 25. Numeric cases
// mostly sit just past a bound, such as 19.5 for a minimum of 20 or 101 for a maximum of 100. A
// duplicate is reported at the later entry and points back to the earlier one. An entry's name
// follows its index in the message when it is usable; with hero_name = 7 the index stands alone.
const BadCase kBadCases[] = {
    {"TooFewHeroKinds",
     [](json& d) { d["herogame_data"].erase(25); },
     {"GameSetting.json: herogame_data holds 25 hero kinds; at least 26 are needed (monster kinds 0 to 25 are hero kinds)"}},
    {"HeroCostAboveBound",
     [](json& d) { d["herogame_data"][3]["food"] = 250; },
     {R"(GameSetting.json: herogame_data[3] "Hero3": food = 250 is outside 0..200)"}},
    {"BuildingCostBelowBound",
     [](json& d) { d["homegame_data"][0]["gold"] = -1; },
     {R"(GameSetting.json: homegame_data[0] "Fram": gold = -1 is outside 0..200)"}},
    {"CostNotWhole",
     [](json& d) { d["herogame_data"][4]["ston"] = 2.5; },
     {R"(GameSetting.json: herogame_data[4] "Hero4": ston = 2.5 is not a whole number)"}},
    {"HpBelowBound",
     [](json& d) { d["herogame_data"][0]["hero_hp"] = 19.5; },
     {R"(GameSetting.json: herogame_data[0] "Hero0": hero_hp = 19.5 is outside 20..5000)"}},
    {"HpAboveBound",
     [](json& d) { d["herogame_data"][7]["hero_hp"] = 5001; },
     {R"(GameSetting.json: herogame_data[7] "Hero7": hero_hp = 5001 is outside 20..5000)"}},
    {"AtkAboveBound",
     [](json& d) { d["herogame_data"][2]["hero_atk"] = 101; },
     {R"(GameSetting.json: herogame_data[2] "Hero2": hero_atk = 101 is outside 5..100)"}},
    {"AtkDisBelowBound",
     [](json& d) { d["herogame_data"][9]["hero_atk_dis"] = 2; },
     {R"(GameSetting.json: herogame_data[9] "Hero9": hero_atk_dis = 2 is outside 3..100)"}},
    {"DuplicateSprite",
     [](json& d) { d["herogame_data"][5]["hero_spr"] = "sprites/h2.png"; },
     {R"(GameSetting.json: herogame_data[5] "Hero5": hero_spr "sprites/h2.png" is also the sprite of herogame_data[2] "Hero2"; recruit slots are told apart by sprite)"}},
    {"GunWithoutProjectile",
     [](json& d) { d["herogame_data"][1]["objAmm"] = ""; },
     {R"(GameSetting.json: herogame_data[1] "Hero1": objAmm is empty; a gun kind needs a projectile template)"}},
    {"UnknownProjectile",
     [](json& d) { d["herogame_data"][3]["objAmm"] = "Amm/Arow"; },
     {R"(GameSetting.json: herogame_data[3] "Hero3": objAmm "Amm/Arow" names no projectile template in templates/Amm.json)"}},
    {"ProjectileNotUnderAmm",
     [](json& d) { d["herogame_data"][5]["objAmm"] = "Arrow"; },
     {R"(GameSetting.json: herogame_data[5] "Hero5": objAmm "Arrow" is not "Amm/" followed by a template name)"}},
    {"MissingSpriteFile",
     [](json& d) { d["herogame_data"][6]["hero_spr"] = "sprites/missing.png"; },
     {R"(GameSetting.json: herogame_data[6] "Hero6": hero_spr "sprites/missing.png" is not a file in the asset folder)"}},
    {"SpriteOutsideAssets",
     [](json& d) { d["homegame_data"][1]["home_spr"] = "../GameSetting.json"; },
     {R"(GameSetting.json: homegame_data[1] "Wood": home_spr "../GameSetting.json" is not a path inside the asset folder)"}},
    {"TooFewColours",
     [](json& d) { d["color"].erase(0); },
     {"GameSetting.json: color holds 12 colours; at least 13 are needed so that every player of a full room finds a free one"}},
    {"ColourComponentOutOfRange",
     [](json& d) { d["color"][2]["g"] = 1.5; },
     {"GameSetting.json: color[2]: g = 1.5 is outside 0..1"}},
    {"DuplicateColour",
     [](json& d) { d["color"][4] = d["color"][1]; },
     {"GameSetting.json: color[4]: the same colour as color[1]; two players would look alike"}},
    {"KeyHeroTooShort",
     [](json& d) { d["KeyHero"].erase(25); },
     {"GameSetting.json: KeyHero holds 25 keys for 26 hero kinds; every recruit slot needs one"}},
    {"KeyHeroUnknownKey",
     [](json& d) { d["KeyHero"][3] = "Shft"; },
     {R"(GameSetting.json: KeyHero[3]: "Shft" is not a key name the input system knows (such as "Q", "1", "F1", "Space"))"}},
    {"KeyHeroWrongCase",
     [](json& d) { d["KeyHero"][10] = "q"; },
     {R"(GameSetting.json: KeyHero[10]: "q" is not a key name the input system knows (such as "Q", "1", "F1", "Space"))"}},
    {"KeyHeroSameKeyTwice",
     [](json& d) { d["KeyHero"][4] = "1"; },
     {R"(GameSetting.json: KeyHero[4]: "1" is also KeyHero[0]; one key would recruit from two slots)"}},
    {"BuildingWithoutTemplate",
     [](json& d) { d["homegame_data"][1]["home_obj"] = "Home/Quarry"; },
     {R"(GameSetting.json: homegame_data[1] "Wood": home_obj "Home/Quarry" names no building template in templates/Home.json)"}},
    {"BuildingTemplateNotUnderHome",
     [](json& d) { d["homegame_data"][0]["home_obj"] = "Fram"; },
     {R"(GameSetting.json: homegame_data[0] "Fram": home_obj "Fram" is not "Home/" followed by a template name)"}},
    {"TwoKindsOneTemplate",
     [](json& d) { d["homegame_data"][1]["home_obj"] = "Home/Fram"; },
     {R"(GameSetting.json: homegame_data[1] "Wood": home_obj "Home/Fram" is also the template of homegame_data[0] "Fram"; each building kind needs a template, and so a tag, of its own)"}},
    {"WrongTypeInRecord",
     [](json& d) { d["herogame_data"][0]["hero_hp"] = "100"; },
     {R"(GameSetting.json: herogame_data[0] "Hero0": hero_hp is a string, expected a number)"}},
    {"WrongTypeAtTop",
     [](json& d) { d["KeyHero"] = "1"; },
     {"GameSetting.json: KeyHero is a string, expected an array"}},
    {"EntryWithoutUsableName",
     [](json& d) { d["herogame_data"][2]["hero_name"] = 7; },
     {"GameSetting.json: herogame_data[2]: hero_name is a number, expected a string"}},
    {"RecordNotAnObject",
     [](json& d) { d["homegame_data"][1] = json::array(); },
     {"GameSetting.json: homegame_data[1] is an array, expected an object"}},
    {"MissingField",
     [](json& d) { d["herogame_data"][2].erase("gold"); },
     {R"(GameSetting.json: herogame_data[2] "Hero2": gold is missing)"}},
    {"MissingTopField", [](json& d) { d.erase("verNet"); }, {"GameSetting.json: verNet is missing"}},
    {"UnknownField",
     [](json& d) { d["herogame_data"][3]["hero_hpp"] = 100; },
     {R"(GameSetting.json: herogame_data[3] "Hero3": unknown field "hero_hpp")"}},
    {"UnknownTopField", [](json& d) { d["verNett"] = "1.0"; }, {R"(GameSetting.json: unknown field "verNett")"}},
    {"UnknownHeroType",
     [](json& d) { d["herogame_data"][8]["hero_type"] = "sword"; },
     {R"(GameSetting.json: herogame_data[8] "Hero8": hero_type "sword" is neither "swod" nor "gun")"}},
    {"DuplicateAfterWrongEntry",
     [](json& d) {
       // The wrong entry must keep its place in the numbering. If it were dropped before the
       // duplicate check, the "2" at index 1 would be reported as KeyHero[0].
       d["KeyHero"][0] = 5;
       // Index 6 normally holds "7"; now it repeats the "2" of index 1, which must be found
       // despite the earlier type error.
       d["KeyHero"][6] = "2";
     },
     {"GameSetting.json: KeyHero[0] is a number, expected a string",
      R"(GameSetting.json: KeyHero[6]: "2" is also KeyHero[1]; one key would recruit from two slots)"}},
    {"EmptyName",
     [](json& d) { d["homegame_data"][0]["home_name"] = ""; },
     {"GameSetting.json: homegame_data[0]: home_name is empty"}},
};

// Names each instance after its case, as in
// Each/CatalogueError.NamesFileEntryAndField/HpBelowBound, where gtest would otherwise number
// them. A single case can then be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Each, CatalogueError, ::testing::ValuesIn(kBadCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Catalogue, SyntaxErrorAndNonObjectDocumentNameTheFile) {
  AssetFixture fx;
  // No templates at all: neither document gets far enough for a lookup, so an error about a
  // template here would show up as an extra one.
  const Template_Values none;
  const auto exists = [](std::string_view) { return true; };

  const auto syntax = Scr_GameData::Load("{\n  \"verNet\": \"1.0\",\n  \"KeyHero\": [\"1\" \"2\"]\n}",
                                         "GameSetting.json", none, exists);
  EXPECT_FALSE(syntax.catalogue);
  ASSERT_EQ(syntax.errors.size(), 1u);
  // Only the start is compared, which leaves the rest of the syntax message free to change.
  EXPECT_EQ(syntax.errors[0].rfind("GameSetting.json: line 3, column 21: syntax error", 0), 0u) << syntax.errors[0];

  const auto array = Scr_GameData::Load("[]", "GameSetting.json", none, exists);
  // Valid JSON of the wrong kind gives this one error, not a list of missing fields as well.
  EXPECT_THAT(array.errors, ElementsAre("GameSetting.json: the catalogue is an array, expected an object"));
}

TEST(Catalogue, MissingFileIsReportedByName) {
  AssetFixture fx;
  // The constructor has already written the file and set the asset root, so only this file is
  // missing and the templates still load without errors.
  fx.remove("GameSetting.json");
  const auto r = Scr_GameData::LoadAssets();
  EXPECT_FALSE(r.catalogue);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].rfind("GameSetting.json: cannot be read (", 0), 0u) << r.errors[0];
}

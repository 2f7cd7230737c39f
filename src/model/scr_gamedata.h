// The game catalogue: network version, recruit hot keys, player palette, hero kinds, building kinds.
//
// A hero kind is an index into herogame_data (monster kinds are hero kinds too); a building kind is
// an index into homegame_data. A world's match context (model/match_context.h) reads it from the
// asset folder on first use, and it is never written afterwards:
//
//   Start-up:   if (std::string err = Match_Context::Of(world).CheckCatalogue(); !err.empty()) { /* exit 1 */ }
//   Readers:    const hero_data& h = Match_Context::Of(world()).Catalogue()->herogame_data[k];
//
// Loading checks every constraint the game relies on (at least 26 hero kinds, 13 colours, a known
// hot key per recruit slot, distinct hero sprites that exist, a projectile for every gun kind, a
// building template with a tag of its own for every building kind, the authoring bounds of every
// figure and cost) and refuses unknown fields. A catalogue that breaks any of them is not used.
#pragma once
#include "model/contract.h"
#include "model/scr_type.h"
#include "model/template_values.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One hero kind.
struct hero_data {
  std::string hero_name;     // copied onto each hero; shown by no behaviour
  plat::SpriteRef hero_spr;  // body, recruit-slot icon, info-panel picture; tells recruit slots apart
  float hero_hp = 0;         // hit points; base hit points of a monster of this kind (20..5000)
  float hero_atk = 0;        // swod: damage per second of contact; gun: damage per projectile (5..100)
  float hero_atk_dis = 0;    // world units: a gun hero shoots at and stops short of nearer targets (3..100)
  Scr_Type::heroType hero_type = Scr_Type::heroType::swod;
  plat::TemplateRef objAmm;  // projectile a gun hero fires ("Amm/Arrow"); may be empty for swod
  std::int32_t food = 0, wood = 0, ston = 0, gold = 0;  // recruit cost (0..200 each)
};

// One building kind (one build slot).
struct home_data {
  std::string home_name;                                // shown by no behaviour
  plat::SpriteRef home_spr;                             // build-slot icon and info-panel picture
  plat::TemplateRef home_obj;                           // building template, "Home/" + template name
  std::int32_t food = 0, wood = 0, ston = 0, gold = 0;  // build cost (0..200 each)
};

class Scr_GameData {
 public:
  std::string verNet;                    // application version sent when connecting
  std::vector<std::string> KeyHero;      // hot key of the recruit slot at each position
  std::vector<plat::Color> color;        // player palette; the player property "color" indexes it
  std::vector<hero_data> herogame_data;  // hero kinds
  std::vector<home_data> homegame_data;  // building kinds, in build-panel order

  // Resource path of the catalogue and the file under the asset folder that holds it.
  static constexpr std::string_view resource_path = path::kGameSetting;
  static constexpr std::string_view file = "GameSetting.json";

  // Figures the game depends on.
  static constexpr std::size_t min_hero_kinds = 26;  // the world spawner draws monster kinds 0..25
  static constexpr std::size_t min_colors = 13;      // one more than the players of a full room

  struct LoadResult {
    std::unique_ptr<Scr_GameData> catalogue;  // set when there are no errors
    std::vector<std::string> errors;  // "GameSetting.json: herogame_data[3] \"Archer\": food = 250 is outside 0..200"
  };
  // Pure load from text: `file_name` prefixes every error, `templates` are the building and
  // projectile templates that home_obj and objAmm must name, `file_exists` tells whether a
  // sprite path exists under the asset folder.
  static LoadResult Load(std::string_view text, std::string_view file_name, const Template_Values& templates,
                         const std::function<bool(std::string_view)>& file_exists);

  // Reads the catalogue and the template values from the asset folder (plat::asset_root) and loads
  // it; errors of all three files are returned together. The match context uses this.
  static LoadResult LoadAssets();
};

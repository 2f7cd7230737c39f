// Designer values of the building and projectile templates, read from the asset folder:
//   templates/Home.json  — building templates, resource path "Home/" + name (Fram, Wood, Tower, ...)
//   templates/Amm.json   — projectile templates, resource path "Amm/" + name (Arrow, Fireball, ...)
// The content layer builds the templates from these values; the catalogue's home_obj and objAmm
// are checked against them when it loads.
#pragma once
#include "model/contract.h"
#include "model/scr_type.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A building's tower component (ScrTowerGun). The template carries it switched off; only a created
// building enables it, never a placement ghost.
struct Tower_Values {
  plat::TemplateRef objAmm;                // projectile it fires ("Amm/TowerBolt")
  float atk = 0;                           // damage per projectile
  float sensor_radius = 0;                 // world units; targets 20 units or more away are not shot
  float sensor_period = 0;                 // seconds between sensor refreshes, 1..3
  std::vector<std::string> sensor_layers;  // layers the sensor detects
};

// One building template: the building component (Home_Status) and what the entity is made of.
struct Home_Template {
  std::string name;          // template name; resource path "Home/" + name
  std::string homeName;      // selects income ("Fram", "Wood", "Ston", "Gold"), hero limit ("Home") and rebuild
  std::string tag;           // counts this player's buildings of the kind; unique among templates
  std::int32_t homeMax = 0;  // how many buildings with this tag one player may have
  Scr_Type::homeType hometype = Scr_Type::homeType::none;
  float hp = 0;     // starting hit points
  float hpmax = 0;  // read by no behaviour; kept with the template
  plat::SpriteRef sprite;
  float size = 0;  // side of the square body and of the drawn sprite, world units
  std::optional<Tower_Values> tower;
  bool trap = false;  // carries the trap component (ScrTrap)
};

// One projectile template: tag "Amm", a trigger circle, a rigid body and ScrAmm (whose atk the shooter sets).
struct Amm_Template {
  std::string name;        // resource path "Amm/" + name
  plat::SpriteRef sprite;  // drawn facing +x, the direction of flight
  float size = 0;          // drawn length, world units
  float radius = 0;        // trigger circle radius, world units
};

struct Template_Read;

struct Template_Values {
  static constexpr std::string_view home_file = "templates/Home.json";
  static constexpr std::string_view amm_file = "templates/Amm.json";
  static constexpr std::string_view home_prefix = path::kHomePrefix;
  static constexpr std::string_view amm_prefix = path::kAmmPrefix;

  std::vector<Home_Template> homes;  // templates whose values read cleanly, in file order
  std::vector<Amm_Template> amms;

  // Every name each file declares, also those whose values have errors, and whether the file was
  // read at all. References are checked against these, so a broken template or an unreadable
  // file is reported once, by its own file, and not again by everything that names it.
  std::vector<std::string> home_names, amm_names;
  bool home_file_read = false, amm_file_read = false;

  // By resource path ("Home/Fram", "Amm/Arrow"); nullptr when there is no valid template.
  const Home_Template* home(std::string_view resource_path) const;
  const Amm_Template* amm(std::string_view resource_path) const;

  // False only when the file was read and declares no such template: the reference is wrong.
  bool may_name_home(std::string_view resource_path) const;
  bool may_name_amm(std::string_view resource_path) const;

  // Pure reader: the two files' texts, and how to tell whether a sprite file exists.
  static Template_Read Read(std::string_view home_text, std::string_view amm_text,
                            const std::function<bool(std::string_view)>& file_exists);
  // Reads both files from the asset folder.
  static Template_Read ReadAssets();
};

struct Template_Read {
  Template_Values values;           // every template that read cleanly
  std::vector<std::string> errors;  // "templates/Home.json: \"Tower\": homeMax = 0 is outside 1..100"
};

// Tags that the game gives fixed meanings; a building template may not use them.
bool is_reserved_tag(std::string_view tag);
// Layer names the engine knows.
bool is_known_layer(std::string_view layer);

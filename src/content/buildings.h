// The building templates and the link from the build panel to the placement ghost.
//
//   "Home/<name>"  each building of templates/Home.json: the template's tag, its sprite, a solid
//                  square body of its size (a static body: buildings stand where they are put),
//                  the bar with the builder's name under it, the placement component CreHome
//                  (switched off; the build panel's ghost switches it on), Home_Status with the
//                  template's values, and for a tower ScrTowerGun (switched off until the building
//                  is created) with its sensor, for a trap ScrTrap. On the minimap a building shows
//                  by its layer ("Home" own, "ATK" others').
#pragma once
#include "content/values.h"
#include "model/contract.h"
#include "model/template_values.h"
#include "platform/world.h"

#include <vector>

class UI_Hero;

// Layers whose bodies keep a ghost red: buildings of every side, other players' heroes, and the
// field's own bodies (commanders of other players, resource nodes, monsters).
inline constexpr const char* kPlacementBlockers[] = {layer::kDefault, layer::kHero, layer::kHome, layer::kATK};

void RegisterBuildingTemplates(plat::Templates& templates, const std::vector<Home_Template>& homes,
                               const Bar_Values& bar = {});
// The build panel's press starts a placement ghost in the panel's world.
void WireBuildPlacement(UI_Hero& ui);

// The game's templates and scenes: which components and values each holds.
//
//   "Player"     the commander: tag "Player", body, collider, sensor, hero container "Hero",
//                overhead bar, animator (flag "a_Atk"), minimap dot, Player_Control
//   "Make"       the marker under the own commander (and later the own buildings)
//   "room_game"  the match scene's fixed parts: ground, arena edge, main camera with its follower,
//                minimap camera "CamMap", containers "Map", "MapMon", "MapMe", "HomeMe", the on-screen
//                controls "UIControlPlayer", the frame rate, the world spawner (world.h), the match
//                interface (match.h), and the
//                match controller (or, without a network, a local commander)
#pragma once
#include "content/values.h"
#include "content/world.h"
#include "model/template_values.h"
#include "platform/world.h"

#include <string>
#include <vector>

void RegisterCommanderTemplates(plat::Templates& templates, const Player_Values& v);
void RegisterMatchScene(plat::Scenes& scenes, const Match_Values& v, const std::vector<Home_Template>& homes = {},
                        const World_Values& world_values = {});

// Registers everything with values from the asset folder, and wires the commander's links; returns the problems found in the data
// files (empty when they read cleanly; built-in values stand in for what could not be read).
std::vector<std::string> RegisterContent(plat::Templates& templates = plat::Templates::Global(),
                                         plat::Scenes& scenes = plat::Scenes::Global());

// The networked match's parts of the content:
//
//   "Btn_Hero"   a slot button: UiButton and SlotHero on the root, child 0 the kind's image, child 1
//                the hot-key label
//   interface    UI_Hero (recruit row, build row, resource display), UI_Detail (info panel),
//                UI_Menu (end panel, exit control), built into the match scene
//
// WireCommanderLinks connects the commander to the recruit panel and to the network.
#pragma once
#include "model/template_values.h"
#include "platform/world.h"

#include <vector>

void RegisterMatchTemplates(plat::Templates& templates);
// The match interface in world `w`; `homes` are the building templates' values.
void BuildMatchInterface(plat::World& w, const std::vector<Home_Template>& homes);
// The commander's links in the match context of every world built from `templates`: addHero,
// player_dead, set_ui_player (the world's UI_Hero), has_network_object (what the commander's
// sensor may detect).
void WireCommanderLinks(plat::Templates& templates);

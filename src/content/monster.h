// The monster template "mon01" and the designer values it is built from (templates/Monster.json).
//
//   "mon01"  tag "Monster" on the "Default" layer: the kind's picture (set by Moster_Status from the
//            catalogue), drawn larger than a hero's over a red ring so that a monster is told apart
//            at a glance; a heavy dynamic body with a solid circle and a reach volume (a trigger
//            circle slightly larger: the commanders it touches overlap it and take its attack per
//            second); the overhead bar with the label "LV" + level; an animator with "a_Atk"; a
//            square dot of its own colour on the minimap; Moster_Status; and NetTransform last,
//            so that remote copies follow the owner's position, rotation and "a_Atk".
//
// A file that is missing or malformed is reported with the file and field, and the built-in values
// below are used instead.
#pragma once
#include "content/values.h"
#include "platform/types.h"
#include "platform/world.h"

#include <string>
#include <vector>

struct Monster_Values {
  float size = 2.4f;          // drawn side, world units (a hero's is 1.7)
  float body_radius = 0.9f;   // world units
  float reach_margin = 0.1f;  // world units by which the reach volume exceeds the body
  float linear_damping = 8;   // 1/s: a pushed monster comes to rest
  float density = 20;         // mass per square world unit: heroes barely push it
  plat::SpriteRef ring_sprite{"sprites/circle.png"};
  float ring_size = 3.0f;  // world units across
  plat::Color ring_color{0.85f, 0.1f, 0.1f, 0.55f};
  plat::SpriteRef marker_sprite{"sprites/white.png"};  // the dot on the minimap
  float marker_size = 6;                               // world units
  plat::Color marker_color{0.55f, 0.0f, 0.0f, 1};
  Bar_Values bar;
};

// Reads templates/Monster.json; every problem is appended to *errors as "file: field ...".
Monster_Values ReadMonsterValues(std::vector<std::string>* errors);
// Registers "mon01" and sets the seam through which heroes and commanders read a touching
// monster's attack (the match context's monster_atk, in every world built from the templates).
void RegisterMonsterTemplates(plat::Templates& templates, const Monster_Values& v = {});

// The hero and projectile templates, and the links through which the commander reads them.
//
//   "Hero/Hero0"  every hero kind: tag "Hero", sprite, rigid body, solid circle, a reach volume
//                 (a trigger circle slightly larger than the body: the commanders it touches
//                 overlap it), overhead bar (upright while shown), animator, Hero_Status. The kind's
//                 sprite and figures come from the catalogue when the hero is created; the layer
//                 ("HeroMe" own, "Hero" others') too.
//   "Amm/<name>"  each projectile of templates/Amm.json: tag "Amm", sprite, rigid body, trigger
//                 circle, ScrAmm.
#pragma once
#include "content/values.h"
#include "platform/world.h"

struct Hero_Values {
  float size = 1.7f;          // drawn side, world units
  float body_radius = 0.6f;   // world units
  float reach_margin = 0.1f;  // world units by which the reach volume exceeds the body
  float linear_damping = 8;   // 1/s: a pushed hero comes to rest
  Bar_Values bar;
};

// Registers "Hero/Hero0" and every projectile template, and sets the commander's links to heroes
// and projectiles (set_lock_id, attacker) in the match context of every world built from them.
void RegisterHeroTemplates(plat::Templates& templates, const Hero_Values& v = {});
// Adds the hero position sync (Player_Bot) to a commander template, after its Player_Control.
void AddHeroSync(plat::Entity& commander_root);

/*
 * Builds the hero and projectile templates and supplies the links through which a commander deals
 * with them. The builders run for each new entity and put its components on the root, and the tags
 * they set are what attacker_of later uses to tell a hero from a projectile. Registration reads
 * the projectile values once, while the links are set anew for each world context.
 */
#include "content/heroes.h"

#include "commander/Hero_Status.h"
#include "commander/Player_Bot.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "content/builders.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "model/template_values.h"
#include "platform/gfx/render.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "ui/ScrCanvasObj.h"

#include <string>

namespace {

// Drawing order: heroes under the commanders, projectiles over everything in the field.
constexpr int kHeroOrder = 8;
constexpr int kAmmOrder = 12;

// The values are captured by copy, since the list they come from is gone by the time an entity is
// built.
void RegisterAmm(plat::Templates& templates, const Amm_Template& a) {
  templates.Register(std::string(Template_Values::amm_prefix) + a.name, [a](plat::Entity& root) {
    root.tag = tag::kAmm;
    auto* r = root.Add<plat::SpriteRenderer>();
    r->sprite = a.sprite;
    r->size = {a.size, a.size};
    r->sort_order = kAmmOrder;
    // dynamic: it meets kinematic and static bodies too
    auto* rb = root.Add<plat::Rigidbody>(plat::Rigidbody::Type::dynamic);
    // Without damping the projectile keeps its speed in flight.
    rb->linear_damping = 0;
    plat::Collider::Circle(root, a.radius, true);
    root.Add<ScrAmm>();
  });
}

// Turns whatever touched a commander into its owner, a flag that is true only for swod heroes, and
// the damage. A hero whose commander is gone gives nothing, yet a projectile in the same case
// still counts, with a null owner. Monsters have no owner either, and their damage comes from a
// match function that may be unset.
std::optional<Commander_Attacker> attacker_of(const plat::Entity& other) {
  if (other.tag == tag::kHero) {
    const Hero_Status* h = other.Get<Hero_Status>();
    if (!h || !h->player_ref.get()) return std::nullopt;
    return Commander_Attacker{h->player_ref.get(), h->hero_type == Scr_Type::heroType::swod, h->hero_atk};
  }
  if (other.tag == tag::kAmm) {
    const ScrAmm* a = other.Get<ScrAmm>();
    if (!a) return std::nullopt;
    return Commander_Attacker{a->player_ref.get(), false, a->atk};
  }
  if (other.tag != tag::kMonster) return std::nullopt;
  if (const auto& monster_atk = Match_Context::Of(other.world()).monster_atk) {
    if (const auto atk = monster_atk(other)) return Commander_Attacker{nullptr, false, *atk};
  }
  return std::nullopt;
}

}  // namespace

void RegisterHeroTemplates(plat::Templates& templates, const Hero_Values& v) {
  templates.Register(path::kHero, [v](plat::Entity& root) {
    plat::World& w = root.world();
    root.tag = tag::kHero;
    auto* r = root.Add<plat::SpriteRenderer>();
    r->size = {v.size, v.size};
    r->sort_order = kHeroOrder;
    r->upright = true;  // the hero pictures are figures seen from the side
    auto* rb = root.Add<plat::Rigidbody>(plat::Rigidbody::Type::dynamic);
    rb->linear_damping = v.linear_damping;
    // The solid body; by default its radius is 0.6 against 0.7 for the trigger, so something
    // resting against the body still overlaps the trigger.
    plat::Collider::Circle(root, v.body_radius);
    // The reach volume: commanders take contact damage from what overlaps them.
    plat::Collider::Circle(root, v.body_radius + v.reach_margin, true);
    plat::Entity* bar = BuildOverheadBar(w, root, v.bar);
    if (bar) bar->Get<ScrCanvasObj>()->upright = true;  // level, one unit below, whoever shows it
    root.Add<plat::Animator>()->SetBool(anim::kAtk, false);
    auto* hs = root.Add<Hero_Status>();
    hs->hero_spr = root.GetRef<plat::SpriteRenderer>();
    if (bar) hs->scr_canvasobj = bar->GetRef<ScrCanvasObj>();
  });

  const Template_Read read = Template_Values::ReadAssets();  // its errors are the catalogue's to report
  for (const Amm_Template& a : read.values.amms) RegisterAmm(templates, a);

  // The cast relies on every context wired from these templates being a Match_Context.
  templates.AddContextWiring([](plat::WorldContext& context) {
    Commander_Links& links = static_cast<Match_Context&>(context).links;
    // Called for every hero of an attacking commander every step.
    links.set_lock_id = [](plat::Entity& hero, plat::Entity& target) {
      auto* h = hero.Get<Hero_Status>();
      const auto* n = target.Get<plat::NetworkObject>();
      // If either component is absent, the hero keeps its previous lock_id.
      if (h && n) h->lock_id = n->id;
    };
    links.attacker = attacker_of;
  });
}

void AddHeroSync(plat::Entity& commander_root) { commander_root.Add<Player_Bot>(); }

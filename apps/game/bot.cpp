#include "apps/game/bot.h"

#include "commander/Player_Control.h"
#include "model/scr_gamedata.h"
#include "platform/random.h"
#include "platform/world.h"
#include "ui/UI_Hero.h"

#include <cmath>

namespace game {
namespace {

constexpr float kTurnEvery = 3;     // seconds between heading changes
constexpr float kHomeBound = 150;   // world units: beyond this the bot heads back to the middle
constexpr float kCloseEnough = 6;   // world units: near a rival it stops closing in and fights

Player_Control* my_commander(plat::World& world) {
  for (plat::Entity* e : world.FindAllWithTag("Player"))
    if (auto* pc = e->Get<Player_Control>(); pc && pc->is_mine && !pc->dead) return pc;
  return nullptr;
}

bool affords(const Player_Control& c, const hero_data& r) {
  return c.wood >= static_cast<float>(r.wood) && c.ston >= static_cast<float>(r.ston) &&
         c.food >= static_cast<float>(r.food) && c.gold >= static_cast<float>(r.gold);
}

}  // namespace

void Bot::Drive(plat::World& world) {
  plat::Input& in = world.input();
  if (!held_key_.empty()) {
    in.SetButton(held_key_, false);
    held_key_.clear();
    return;  // one frame up, so the next press is a new key-down
  }
  if (build_.Drive(world)) return;  // a placement holds the input until its release
  Player_Control* pc = my_commander(world);
  if (!pc) {
    in.SetAxis("Horizontal", 0);
    in.SetAxis("Vertical", 0);
    in.SetButton("Atk", false);
    return;
  }
  const plat::Vec3 p = pc->entity().position();

  // Walk: towards the nearest other commander once it has heroes to fight with, else wander.
  plat::Entity* rival = nullptr;
  float rival_d = 0;
  for (plat::Entity* e : world.FindAllWithTag("Player")) {
    const auto* other = e->Get<Player_Control>();
    if (!other || other == pc || other->dead) continue;
    const float d = plat::distance(e->position(), p);
    if (!rival || d < rival_d) {
      rival = e;
      rival_d = d;
    }
  }
  const plat::Entity* own_heroes = pc->hero.get();
  if (rival && own_heroes && own_heroes->child_count() > 0 && rival_d > kCloseEnough) {
    const plat::Vec2 to = rival->position().xy() - p.xy();
    h_ = to.x / rival_d;
    v_ = to.y / rival_d;
  } else if (world.time() >= next_turn_) {
    next_turn_ = world.time() + kTurnEvery;
    h_ = static_cast<float>(plat::Random::Range(-10, 11)) / 10.f;
    v_ = static_cast<float>(plat::Random::Range(-10, 11)) / 10.f;
  }
  if (std::fabs(p.x) > kHomeBound) h_ = p.x > 0 ? -1.f : 1.f;
  if (std::fabs(p.y) > kHomeBound) v_ = p.y > 0 ? -1.f : 1.f;
  in.SetAxis("Horizontal", h_);
  in.SetAxis("Vertical", v_);

  // Attack what is near, aiming at it.
  plat::Sensor* s = pc->sensor.get();
  plat::Entity* target = s ? s->Nearest(p.xy()) : nullptr;
  in.SetButton("Atk", target != nullptr);
  if (target) in.SetPointer({}, target->position().xy());

  // Recruit the first slot it can pay for.
  UI_Hero* ui = UI_Hero::In();
  const Scr_GameData* data = Scr_GameData::In();
  const plat::Entity* box = pc->hero.get();
  plat::Entity* panel = ui ? ui->panel_hero.get() : nullptr;
  if (!data || !box || !panel || box->child_count() >= pc->heroMax) return;
  for (plat::Entity* child : panel->children()) {
    const SlotHero* slot = child->Get<SlotHero>();
    if (!slot || slot->Key.empty() || slot->Idd < 0 ||
        static_cast<std::size_t>(slot->Idd) >= data->herogame_data.size())
      continue;
    if (!affords(*pc, data->herogame_data[static_cast<std::size_t>(slot->Idd)])) continue;
    in.SetButton(slot->Key, true);
    held_key_ = slot->Key;
    return;
  }
}

}  // namespace game

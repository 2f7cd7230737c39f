#include "apps/game/bot.h"

#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "model/scr_gamedata.h"
#include "platform/random.h"
#include "platform/world.h"
#include "ui/UI_Hero.h"
#include "world/Moster_Status.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace game {
namespace {

constexpr float kTurnEvery = 3;     // seconds between heading changes
constexpr float kHomeBound = 150;   // world units: beyond this the bot heads back to the middle
constexpr float kCloseEnough = 6;   // world units: near a rival it stops closing in and fights
constexpr float kRivalClose = 40;   // world units: a rival this near draws the bot away from its prey

constexpr float kKeepAway = 5;     // world units: a monster nearer than this to the commander is fled from
constexpr float kStandOff = 7;     // world units: the bot halts this far from a monster and lets its heroes fight
constexpr int kHuntWith = 2;       // heroes it needs before it hunts at all
constexpr float kMargin = 0.6f;    // hunt a monster only when the heroes kill it in this share of the time it needs
constexpr float kHuntFor = 20;     // seconds: a hunt that has not made the kill by then is given up
constexpr float kForgetEvery = 60; // seconds between clearing the given-up list

// What the bot goes for while no rival is close: the nearest resource node (its commander drains
// what it touches), or a monster its heroes can take on (the commander itself does a monster no
// harm, and a monster's touch hurts it).
struct Prey {
  plat::Entity* entity = nullptr;
  bool monster = false;
};

// The heroes' strength against a monster: damage per second together (a sword hero's contact, a gun
// hero's shot every kShotPeriod), and the fewest hit points among them.
struct Team {
  int heroes = 0;
  float dps = 0;
  float weakest = 0;
};

Team team_of(const plat::Entity* box) {
  Team t;
  if (!box) return t;
  for (plat::Entity* e : box->children()) {
    const auto* h = e->Get<Hero_Status>();
    if (!h || h->dead) continue;
    ++t.heroes;
    t.dps += h->hero_type == Scr_Type::heroType::swod ? h->hero_atk : h->hero_atk / Hero_Status::kShotPeriod;
    t.weakest = t.heroes == 1 ? h->hero_hp : std::min(t.weakest, h->hero_hp);
  }
  return t;
}

// Whether the team kills the monster well before the monster, hurting one hero at a time, kills
// its weakest hero.
bool beatable(const Moster_Status& m, const Team& t) {
  if (m.dead || m.idd < 0 || t.heroes < kHuntWith || t.dps <= 0) return false;
  const float kill_in = m.hp / t.dps;
  const float lose_in = m.atk > 0 ? t.weakest / m.atk : kill_in + 1;
  return kill_in <= kMargin * lose_in;
}

Prey nearest_prey(plat::World& world, plat::Vec3 from, const Team& team, const std::set<plat::Entity*>& given_up) {
  Prey best;
  float best_d = 0;
  const auto consider = [&](plat::Entity* e, bool monster) {
    if (e->destroying()) return;
    const float d = plat::distance(e->position(), from);
    if (!best.entity || d < best_d) {
      best = {e, monster};
      best_d = d;
    }
  };
  for (const char* tag : {"Wood", "Food", "Ston"})
    for (plat::Entity* e : world.FindAllWithTag(tag)) consider(e, false);
  for (plat::Entity* e : world.FindAllWithTag("Monster")) {
    const auto* m = e->Get<Moster_Status>();
    if (m && !given_up.count(e) && beatable(*m, team)) consider(e, true);
  }
  return best;
}

// The nearest live monster within `radius` of `from`, or nullptr.
plat::Entity* monster_near(plat::World& world, plat::Vec3 from, float radius) {
  plat::Entity* best = nullptr;
  float best_d = radius;
  for (plat::Entity* e : world.FindAllWithTag("Monster")) {
    if (e->destroying()) continue;
    const float d = plat::distance(e->position(), from);
    if (d < best_d) {
      best = e;
      best_d = d;
    }
  }
  return best;
}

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
  if (world.time() >= forget_at_) {  // monsters come and go: a given-up one gets another chance
    given_up_.clear();
    forget_at_ = world.time() + kForgetEvery;
  }
  const Team team = team_of(own_heroes);
  const bool rival_close = rival && team.heroes > 0 && rival_d <= kRivalClose;
  const Prey prey = rival_close ? Prey{} : nearest_prey(world, p, team, given_up_);
  // A hunt that drags on (the heroes busy elsewhere, or the monster stronger than it looked) is given up.
  if (!prey.monster || prey.entity != hunted_) {
    hunted_ = prey.monster ? prey.entity : nullptr;
    hunt_began_ = world.time();
  } else if (world.time() - hunt_began_ > kHuntFor) {
    given_up_.insert(hunted_);
    hunted_ = nullptr;
  }
  const auto head_to = [&](plat::Vec2 to) {
    const float d = to.length();
    h_ = d > 1e-3f ? to.x / d : 0.f;
    v_ = d > 1e-3f ? to.y / d : 0.f;
  };
  if (plat::Entity* danger = monster_near(world, p, kKeepAway)) {
    head_to(p.xy() - danger->position().xy());  // away: it chases slower than a commander walks
  } else if (rival_close && rival_d > kCloseEnough) {
    head_to(rival->position().xy() - p.xy());
  } else if (prey.entity) {
    const plat::Vec2 to = prey.entity->position().xy() - p.xy();
    if (prey.monster && to.length() <= kStandOff) {
      h_ = v_ = 0;  // the heroes close in; the attack below points them at it
    } else {
      head_to(to);
    }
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

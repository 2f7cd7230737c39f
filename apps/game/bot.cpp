#include "apps/game/bot.h"

#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/random.h"
#include "platform/world.h"
#include "world/Moster_Status.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace game {
namespace {

constexpr float kTurnEvery = 3;    // seconds between heading changes
constexpr float kHomeBound = 150;  // world units: beyond this the bot heads back to the middle
constexpr float kCloseEnough = 6;  // world units: near a rival it stops closing in and fights
constexpr float kRivalClose = 40;  // world units: a rival this near draws the bot away from its prey

constexpr float kKeepAway = 5;        // world units: a monster nearer than this to the commander is fled from
constexpr float kNodeMargin = 3;      // world units: a node with a monster within kKeepAway + this is passed over
constexpr float kShootFrom = 9;       // world units: the bot closes in on its prey to this far, its gun heroes' range
constexpr float kBackOff = 7;         // world units: a prey nearer than this is walked away from (it chases slower)
constexpr float kWary = 20;           // world units: no attack while any other monster is this near
constexpr float kPreyLead = 6;        // world units: during a hunt, another monster this much farther than the
                                      // prey is left out of the heroes' reckoning
constexpr float kClearOfNodes = 8;    // world units: a monster with a node this near is left alone (the heroes
                                      // shoot and chase whatever is nearest them, and would take the node)
constexpr float kLoneFrom = 14;       // world units: a monster with another this near is left alone (its
                                      // neighbour would draw the heroes)
constexpr float kNeighbourhood = 30;  // world units: the prey's neighbours it keeps the prey between itself and
constexpr float kStandWithin = 1.5f;  // world units: near enough to its stand during a hunt
constexpr float kHuntReach = 120;     // world units: monsters farther than this are not hunted
constexpr int kHuntWith = 2;          // heroes it needs before it hunts at all
constexpr float kMargin = 0.8f;       // hunt a monster only when the heroes kill it in this share of the time it needs
constexpr float kHuntFor = 25;        // seconds: a hunt that has not made the kill by then is given up
constexpr float kForgetEvery = 60;    // seconds between clearing the given-up list
constexpr int kGunsFirst = 3;         // gun heroes it recruits before any sword hero
// seconds: a monster of a kind not yet open to recruiting is worth this much longer a hunt
constexpr float kNewKindWorth = 30;

}  // namespace

// What the bot goes for while no rival is close: the nearest resource node (its commander drains
// what it touches), or a monster its heroes can take on (the commander itself does a monster no
// harm, and a monster's touch hurts it).
struct Bot::Prey {
  plat::Entity* entity = nullptr;
  bool monster = false;
};

// The heroes' strength against a monster: damage per second together (a sword hero's contact, a gun
// hero's shot every kShotPeriod), and the fewest hit points among them.
struct Bot::Team {
  int heroes = 0;
  int guns = 0;
  float dps = 0;
  float weakest = 0;
  float total_hp = 0;
};

// The nearest other live commander and how far it is, world units.
struct Bot::Rival {
  plat::Entity* entity = nullptr;
  float distance = 0;
};

namespace {

using Prey = Bot::Prey;
using Team = Bot::Team;
using Rival = Bot::Rival;

Team team_of(const plat::Entity* box) {
  Team t;
  if (!box) return t;
  for (plat::Entity* e : box->children()) {
    const auto* h = e->Get<Hero_Status>();
    if (!h || h->dead) continue;
    ++t.heroes;
    const bool gun = h->hero_type == Scr_Type::heroType::gun;
    t.guns += gun ? 1 : 0;
    t.dps += gun ? h->hero_atk / Hero_Status::kShotPeriod : h->hero_atk;
    t.weakest = t.heroes == 1 ? h->hero_hp : std::min(t.weakest, h->hero_hp);
    t.total_hp += std::max(h->hero_hp, 0.f);
  }
  return t;
}

// Whether the team kills the monster before the monster, hurting one hero at a time, has worn
// down all of them (it chases the commander that shot it, so it reaches its heroes seldom).
bool beatable(const Moster_Status& m, const Team& t) {
  if (m.dead || m.idd < 0 || t.heroes < kHuntWith || t.dps <= 0) return false;
  const float kill_in = m.hp / t.dps;
  const float lose_in = m.atk > 0 ? t.total_hp / m.atk : kill_in + 1;
  return kill_in <= kMargin * lose_in;
}

// The nearest live monster within `radius` of `from` other than `besides`, or nullptr.
plat::Entity* monster_near(plat::World& world, plat::Vec3 from, float radius, const plat::Entity* besides = nullptr) {
  plat::Entity* best = nullptr;
  float best_d = radius;
  for (plat::Entity* e : world.FindAllWithTag(tag::kMonster)) {
    if (e->destroying() || e == besides) continue;
    const float d = plat::distance(e->position(), from);
    if (d < best_d) {
      best = e;
      best_d = d;
    }
  }
  return best;
}

// Whether `p` lies within `bound` of the middle on both axes.
bool inside(plat::Vec3 p, float bound) { return std::fabs(p.x) <= bound && std::fabs(p.y) <= bound; }

float nearest_node(plat::World& world, plat::Vec3 from) {
  float best = 1e9f;
  for (const char* tag : {tag::kWood, tag::kFood, tag::kSton})
    for (plat::Entity* e : world.FindAllWithTag(tag))
      if (!e->destroying()) best = std::min(best, plat::distance(e->position(), from));
  return best;
}

// The monster to hunt: of those the team beats, within reach and clear of nodes, the one it is done
// with soonest (the walk there at the commander's pace plus the kill), a kind that the kill would
// open to recruiting counting kNewKindWorth seconds less; or nullptr.
plat::Entity* weakest_monster(plat::World& world, plat::Vec3 from, float speed, const Team& team,
                              const std::set<plat::Entity*>& given_up, plat::Entity* hunted,
                              const std::set<int>& open_kinds) {
  plat::Entity* best = nullptr;
  float best_t = 0;
  for (plat::Entity* e : world.FindAllWithTag(tag::kMonster)) {
    const auto* m = e->Get<Moster_Status>();
    if (e->destroying() || !m || given_up.count(e) || !beatable(*m, team)) continue;
    const float d = plat::distance(e->position(), from);
    if (d > kHuntReach || !inside(e->position(), kHomeBound - kShootFrom)) continue;
    // The prey keeps its place while it runs after the commander past a node or another monster.
    if (e != hunted && (nearest_node(world, e->position()) < kClearOfNodes ||
                        monster_near(world, e->position(), kLoneFrom, e) != nullptr))
      continue;
    const float t = d / std::max(speed, 1.f) + m->hp / team.dps - (e == hunted ? 5.f : 0.f) -
                    (open_kinds.count(m->idd) ? 0.f : kNewKindWorth);
    if (!best || t < best_t) {
      best = e;
      best_t = t;
    }
  }
  return best;
}

// The nearest resource node that the commander can stand at: inside its walking bounds and out of
// every monster's reach.
Prey nearest_node_prey(plat::World& world, plat::Vec3 from) {
  Prey best;
  float best_d = 0;
  for (const char* tag : {tag::kWood, tag::kFood, tag::kSton})
    for (plat::Entity* e : world.FindAllWithTag(tag)) {
      if (e->destroying() || !inside(e->position(), kHomeBound) ||
          monster_near(world, e->position(), kKeepAway + kNodeMargin))
        continue;
      const float d = plat::distance(e->position(), from);
      if (!best.entity || d < best_d) {
        best = {e, false};
        best_d = d;
      }
    }
  return best;
}

// Hero kinds open to recruiting: the recruit panel's slots.
std::set<int> open_kinds(plat::World& world) {
  std::set<int> kinds;
  if (const UI_Hero* ui = Match_Context::Of(world).hero_panels)
    if (const plat::Entity* panel = ui->panel_hero.get())
      for (const plat::Entity* child : panel->children())
        if (const SlotHero* slot = child->Get<SlotHero>()) kinds.insert(slot->Idd);
  return kinds;
}

Player_Control* my_commander(plat::World& world) {
  for (plat::Entity* e : world.FindAllWithTag(tag::kPlayer))
    if (auto* pc = e->Get<Player_Control>(); pc && pc->is_mine && !pc->dead) return pc;
  return nullptr;
}

bool affords(const Player_Control& c, const hero_data& r) {
  return c.wood >= static_cast<float>(r.wood) && c.ston >= static_cast<float>(r.ston) &&
         c.food >= static_cast<float>(r.food) && c.gold >= static_cast<float>(r.gold);
}

Rival nearest_rival(plat::World& world, const Player_Control& pc) {
  Rival best;
  const plat::Vec3 p = pc.entity().position();
  for (plat::Entity* e : world.FindAllWithTag(tag::kPlayer)) {
    const auto* other = e->Get<Player_Control>();
    if (!other || other == &pc || other->dead) continue;
    const float d = plat::distance(e->position(), p);
    if (!best.entity || d < best.distance) best = {e, d};
  }
  return best;
}

}  // namespace

void Bot::Drive(plat::World& world) {
  plat::Input& in = world.input();
  if (release_held_key(in)) return;  // one frame up, so the next press is a new key-down
  if (build_.Drive(world)) return;   // a placement holds the input until its release
  Player_Control* pc = my_commander(world);
  if (!pc) {
    in.SetAxis("Horizontal", 0);
    in.SetAxis("Vertical", 0);
    in.SetButton("Atk", false);
    return;
  }
  const plat::Vec3 p = pc->entity().position();
  const Rival rival = nearest_rival(world, *pc);
  forget_given_up(world.time());
  const Team team = team_of(pc->hero.get());
  const bool rival_close = rival.entity && team.heroes > 0 && rival.distance <= kRivalClose;
  const Prey prey = rival_close ? Prey{} : choose_prey(world, *pc, team);
  track_hunt(prey, world.time());
  const float prey_d = prey.entity ? plat::distance(prey.entity->position(), p) : 0.f;
  steer(world, p, prey, prey_d, rival_close ? rival : Rival{});
  in.SetAxis("Horizontal", h_);
  in.SetAxis("Vertical", v_);
  attack(world, *pc, prey, prey_d);
  recruit(world, *pc, team);
}

bool Bot::release_held_key(plat::Input& in) {
  if (held_key_.empty()) return false;
  in.SetButton(held_key_, false);
  held_key_.clear();
  return true;
}

void Bot::forget_given_up(float now) {
  if (now < forget_at_) return;  // monsters come and go: a given-up one gets another chance
  given_up_.clear();
  forget_at_ = now + kForgetEvery;
}

Prey Bot::choose_prey(plat::World& world, const Player_Control& pc, const Team& team) const {
  const plat::Vec3 p = pc.entity().position();
  if (plat::Entity* m = weakest_monster(world, p, pc.player_speed, team, given_up_, hunted_, open_kinds(world)))
    return {m, true};
  return nearest_node_prey(world, p);
}

// A hunt that drags on (the heroes busy elsewhere, or the monster stronger than it looked) is given up.
void Bot::track_hunt(const Prey& prey, float now) {
  if (!prey.monster || prey.entity != hunted_) {
    hunted_ = prey.monster ? prey.entity : nullptr;
    hunt_began_ = now;
  } else if (now - hunt_began_ > kHuntFor) {
    given_up_.insert(hunted_);
    hunted_ = nullptr;
  }
}

void Bot::head_to(plat::Vec2 to) {
  const float d = to.length();
  h_ = d > 1e-3f ? to.x / d : 0.f;
  v_ = d > 1e-3f ? to.y / d : 0.f;
}

// Walk: away from a monster at hand, towards a rival close by (`rival` is empty when none is), to
// the prey, else wander; always back towards the middle beyond the home bound.
void Bot::steer(plat::World& world, plat::Vec3 p, const Prey& prey, float prey_d, const Rival& rival) {
  if (plat::Entity* danger = monster_near(world, p, kKeepAway)) {
    head_to(p.xy() - danger->position().xy());  // away: it chases slower than a commander walks
  } else if (rival.entity && rival.distance > kCloseEnough) {
    head_to(rival.entity->position().xy() - p.xy());
  } else if (prey.monster) {
    stand_off(world, p, prey, prey_d);
  } else if (prey.entity) {
    head_to(prey.entity->position().xy() - p.xy());
  } else if (world.time() >= next_turn_) {
    next_turn_ = world.time() + kTurnEvery;
    h_ = static_cast<float>(plat::Random::Range(-10, 11)) / 10.f;
    v_ = static_cast<float>(plat::Random::Range(-10, 11)) / 10.f;
  }
  if (std::fabs(p.x) > kHomeBound) h_ = p.x > 0 ? -1.f : 1.f;
  if (std::fabs(p.y) > kHomeBound) v_ = p.y > 0 ? -1.f : 1.f;
}

// Stand off at the gun heroes' range: a shot prey chases the commander, who keeps ahead of it
// while the heroes, holding where they stand, go on shooting.
// It takes its stand on the side of the prey away from the prey's nearest neighbour, so that
// the prey is what its heroes find nearest.
void Bot::stand_off(plat::World& world, plat::Vec3 p, const Prey& prey, float prey_d) {
  const plat::Vec2 at = prey.entity->position().xy();
  plat::Vec2 side = p.xy() - at;
  if (const plat::Entity* n = monster_near(world, prey.entity->position(), kNeighbourhood, prey.entity))
    side = at - n->position().xy();
  const float side_len = side.length();
  const plat::Vec2 stand = side_len > 1e-3f ? at + side * (kShootFrom / side_len) : p.xy();
  if (prey_d < kBackOff)
    head_to(p.xy() - at);
  else if ((stand - p.xy()).length() > kStandWithin)
    head_to(stand - p.xy());
  else
    h_ = v_ = 0;
}

// Attack, aiming at the prey or else at the nearest thing detected. While "Atk" is held each hero
// locks onto whatever is nearest it, so the bot never holds it with a monster other than its prey
// close by (its heroes would run into it), and holds it for its prey only once in range (on the
// way there the heroes would lock onto the nodes they pass).
// Another monster matters when it is close, or, during a hunt, not well behind the prey.
void Bot::attack(plat::World& world, const Player_Control& pc, const Prey& prey, float prey_d) const {
  const plat::Vec3 p = pc.entity().position();
  const float wary = prey.monster ? std::min(kWary, prey_d + kPreyLead) : kWary;
  plat::Entity* other_monster = nullptr;
  for (plat::Entity* e : world.FindAllWithTag(tag::kMonster))
    if (e != hunted_ && !e->destroying() && plat::distance(e->position(), p) < wary) other_monster = e;
  plat::Sensor* s = pc.sensor.get();
  plat::Entity* target = nullptr;
  if (prey.monster)
    target = prey_d <= kShootFrom + kKeepAway ? prey.entity : nullptr;
  else if (s)
    target = s->Nearest(p.xy());
  if (other_monster) target = nullptr;
  plat::Input& in = world.input();
  in.SetButton("Atk", target != nullptr);
  if (target) in.SetPointer({}, target->position().xy());
}

// Recruit: gun heroes first (they hunt from out of a monster's reach), any kind it can pay for
// once it has a few.
void Bot::recruit(plat::World& world, const Player_Control& pc, const Team& team) {
  plat::Input& in = world.input();
  Match_Context& match = Match_Context::Of(world);
  UI_Hero* ui = match.hero_panels;
  const Scr_GameData* data = match.Catalogue();
  const plat::Entity* box = pc.hero.get();
  plat::Entity* panel = ui ? ui->panel_hero.get() : nullptr;
  if (!data || !box || !panel || box->child_count() >= pc.heroMax) return;
  if (max_heroes_ > 0 && box->child_count() >= max_heroes_) return;
  for (const bool guns_only : {true, false}) {
    if (!guns_only && team.guns < kGunsFirst) return;
    for (plat::Entity* child : panel->children()) {
      const SlotHero* slot = child->Get<SlotHero>();
      if (!slot || slot->Key.empty() || slot->Idd < 0 ||
          static_cast<std::size_t>(slot->Idd) >= data->herogame_data.size())
        continue;
      const hero_data& kind = data->herogame_data[static_cast<std::size_t>(slot->Idd)];
      if (guns_only && kind.hero_type != Scr_Type::heroType::gun) continue;
      if (!affords(pc, kind)) continue;
      in.SetButton(slot->Key, true);
      held_key_ = slot->Key;
      return;
    }
  }
}

}  // namespace game

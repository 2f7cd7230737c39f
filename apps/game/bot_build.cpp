#include "apps/game/bot_build.h"

#include "buildings/CreHome.h"
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/widgets.h"
#include "platform/random.h"
#include "platform/world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace game {
namespace {

constexpr float kTryEvery = 1;     // seconds between looks at the build panel
constexpr float kCalm = 1;         // seconds without a loss of health before it builds again
constexpr float kDrag = 24;        // world units from the commander to the spot (the ghost needs 20)
constexpr float kTowerDrag = 21;   // a tower stands close by
constexpr float kSpotBound = 190;  // world units: spots stay inside the commanders' arena
constexpr int kDragFrames = 3;     // frames with "Fire1" held at the spot before the release
constexpr std::array<const char*, 6> kWishes{home_kind::kFram, home_kind::kWood, home_kind::kSton,
                                             home_kind::kGold, home_kind::kHome, home_kind::kTower};

Player_Control* my_commander(plat::World& world) {
  for (plat::Entity* e : world.FindAllWithTag(tag::kPlayer))
    if (auto* pc = e->Get<Player_Control>(); pc && pc->is_mine && !pc->dead) return pc;
  return nullptr;
}

bool affords(const Player_Control& c, const home_data& r) {
  return c.wood >= static_cast<float>(r.wood) && c.ston >= static_cast<float>(r.ston) &&
         c.food >= static_cast<float>(r.food) && c.gold >= static_cast<float>(r.gold);
}

const CreHome* ghost_of(plat::World& world) {
  for (const auto& e : world.entities())
    if (const auto* g = e->Get<CreHome>(); g && g->enabled() && !e->destroying()) return g;
  return nullptr;
}

// A spot d units from p on which the ghost's box touches nothing that blocks it, trying the
// directions round from a random one; the first direction when none is free.
plat::Vec2 free_spot(plat::World& world, const CreHome& ghost, plat::Vec2 p, float d) {
  constexpr int kDirections = 12;
  const int first = plat::Random::Range(0, kDirections);
  plat::Vec2 fallback{};
  for (int k = 0; k < kDirections; ++k) {
    const float a = static_cast<float>((first + k) % kDirections) * (6.2831853f / kDirections);
    const plat::Vec2 spot{std::clamp(p.x + d * std::cos(a), -kSpotBound, kSpotBound),
                          std::clamp(p.y + d * std::sin(a), -kSpotBound, kSpotBound)};
    if (k == 0) fallback = spot;
    const plat::Vec3 at = CreHome::Snap(spot);
    if (world.BoxCast(at.xy(), {CreHome::kBox, CreHome::kBox}, 0, {1, 0}, 0, ghost.layerNot).empty()) return spot;
  }
  return fallback;
}

// The build slot of template `name` that the commander can pay for and whose limit is not reached.
plat::Entity* slot_for(plat::World& world, const UI_Hero& ui, const Player_Control& pc, const std::string& name) {
  const Scr_GameData* data = Match_Context::Of(world).Catalogue();
  plat::Entity* panel = ui.panel_home.get();
  if (!data || !panel) return nullptr;
  for (plat::Entity* child : panel->children()) {
    const SlotHero* s = child->Get<SlotHero>();
    if (!s || s->Idd < 0 || static_cast<std::size_t>(s->Idd) >= data->homegame_data.size()) continue;
    const home_data& r = data->homegame_data[static_cast<std::size_t>(s->Idd)];
    if (plat::Templates::NameOf(r.home_obj.path) != name || !affords(pc, r)) continue;
    for (const Home_Template& t : ui.home_templates)
      if (t.name == name && static_cast<int>(world.FindAllWithTag(t.tag).size()) < t.homeMax) return child;
  }
  return nullptr;
}

}  // namespace

bool Bot_Build::Drive(plat::World& world) {
  plat::Input& in = world.input();
  Player_Control* pc = my_commander(world);
  UI_Hero* ui = Match_Context::Of(world).hero_panels;
  if (!pc || !ui) {
    if (phase_ != Phase::idle) in.SetButton("Fire1", false);
    phase_ = Phase::idle;
    return false;
  }
  switch (phase_) {
    case Phase::dragging:
      in.SetPointer({}, spot_);
      in.SetButton("Fire1", true);
      if (++frames_ >= kDragFrames) phase_ = Phase::releasing;
      return true;
    case Phase::releasing:
      in.SetButton("Fire1", false);  // the ghost decides: placed over white, gone either way
      phase_ = Phase::idle;
      return true;
    case Phase::idle: break;
  }
  // Fighting first: no building while the commander is losing health.
  if (pc->player_hp < last_hp_) hurt_at_ = world.time();
  last_hp_ = pc->player_hp;
  if (world.time() < next_try_ || world.time() - hurt_at_ < kCalm) return false;
  next_try_ = world.time() + kTryEvery;

  for (std::size_t k = 0; k < kWishes.size(); ++k) {
    const std::size_t i = (next_ + k) % kWishes.size();
    plat::Entity* slot = slot_for(world, *ui, *pc, kWishes[i]);
    auto* down = slot ? slot->Get<plat::UiPointerDown>() : nullptr;
    if (!down || !down->on_pointer_down) continue;
    const plat::Vec2 p = pc->entity().position().xy();
    in.SetPointer({}, p);  // the ghost begins at the commander
    down->on_pointer_down();
    const CreHome* ghost = ghost_of(world);
    if (!ghost) return false;
    next_ = i + 1;
    spot_ = free_spot(world, *ghost, p, std::string(kWishes[i]) == home_kind::kTower ? kTowerDrag : kDrag);
    frames_ = 0;
    phase_ = Phase::dragging;
    in.SetAxis("Horizontal", 0);
    in.SetAxis("Vertical", 0);
    in.SetButton("Atk", false);
    return true;
  }
  return false;
}

}  // namespace game

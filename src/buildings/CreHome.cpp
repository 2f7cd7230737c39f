#include "buildings/CreHome.h"

#include "buildings/Home_Status.h"
#include "buildings/ScrTowerGun.h"
#include "buildings/ScrTrap.h"
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/sensor.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>

namespace {

Player_Control* local_commander(plat::World& w) {
  UI_Hero* ui = Match_Context::Of(w).hero_panels;
  return ui ? ui->commander() : nullptr;
}

}  // namespace

plat::Vec3 CreHome::Snap(plat::Vec2 p) {
  // fmod keeps the sign of the dividend: 12.7 gives 12, -3.2 gives -3.
  const float x = p.x - std::fmod(p.x, 1.f), y = p.y - std::fmod(p.y, 1.f);
  return {std::clamp(x, -kArenaLimit, kArenaLimit), std::clamp(y, -kArenaLimit, kArenaLimit), 0};
}

std::string CreHome::ResourcePath(std::string_view ghost_name) {
  std::string name(ghost_name);
  constexpr std::string_view clone = "(Clone)";
  for (auto at = name.find(clone); at != std::string::npos; at = name.find(clone)) name.erase(at, clone.size());
  return std::string(Template_Values::home_prefix) + name;
}

plat::Entity* CreHome::Begin(plat::World& w, const Home_Template& t, int idd) {
  const plat::Vec2 p = w.input().pointer_world();
  plat::Entity* g = w.Instantiate(std::string(Template_Values::home_prefix) + t.name, {p.x, p.y, 0}, 0);
  if (!g) return nullptr;
  auto* ghost = g->Get<CreHome>();
  if (!ghost) {
    plat::log_error("building template \"" + t.name + "\" has no placement component; no ghost");
    w.Destroy(g);
    return nullptr;
  }
  ghost->idd = idd;
  ghost->set_enabled(true);
  // The ghost only shows where the building would stand: it neither acts nor touches anything.
  if (auto* h = g->Get<Home_Status>()) h->set_enabled(false);
  if (auto* tower = g->Get<ScrTowerGun>()) tower->set_enabled(false);
  if (auto* trap = g->Get<ScrTrap>()) trap->set_enabled(false);
  if (auto* s = g->Get<plat::Sensor>()) s->set_enabled(false);
  for (const auto& c : g->components())
    if (auto* col = plat::component_cast<plat::Collider>(c.get())) col->set_enabled(false);
  if (plat::Entity* bar = g->Find(Home_Status::kBarName)) bar->SetActive(false);
  g->layer = plat::Layers::Index(layer::kHeroMe);
  // The label above the ghost, in world space on a dark strip, filled in each frame.
  const auto* sprite = g->Get<plat::SpriteRenderer>();
  const float half = sprite ? 0.5f * sprite->size.y : kBox * 0.5f;
  plat::Entity* label = w.Create(kLabelName, g);
  label->set_local_position({0, half + kLabelFont, 0});
  label->Add<plat::UiCanvas>(plat::UiCanvas::Space::world);
  auto* strip = label->Add<plat::UiImage>();
  strip->color = {0, 0, 0, 0.75f};
  strip->size = {0, kLabelFont * 1.4f};
  auto* text = label->Add<plat::UiText>();
  text->font_size = kLabelFont;
  text->color = {1, 0.85f, 0.5f, 1};
  label->SetActive(false);
  return g;
}

const char* CreHome::WhyText(Why w) {
  switch (w) {
    case Why::over_panel: return "Not under a panel";
    case Why::blocked: return "Blocked: something stands here";
    case Why::too_near: return "Too close to where it began: drag further";
    case Why::none: break;
  }
  return "";
}

plat::Color CreHome::verdict() const {
  const auto* r = entity().GetInChildren<plat::SpriteRenderer>();
  return r ? r->color : kRed;
}

void CreHome::paint(plat::Color c) {
  if (auto* r = entity().GetInChildren<plat::SpriteRenderer>()) r->color = c;
}

void CreHome::show_why() {
  plat::Entity* label = entity().Find(kLabelName);
  if (!label) return;
  const std::string text = WhyText(why);
  label->SetActive(!text.empty());
  if (auto* t = label->Get<plat::UiText>()) t->text = text;
  // The strip about as wide as the words (a glyph is some 0.55 of the font's height).
  if (auto* strip = label->Get<plat::UiImage>())
    strip->size.x = kLabelFont * (0.55f * static_cast<float>(text.size()) + 1);
}

void CreHome::Start() { begin = entity().position(); }

void CreHome::Update() {
  plat::World& w = world();
  Player_Control* c = local_commander(world());
  // 1. "Fire1" places the building, it does not order an attack.
  if (c) c->not_atk = true;
  // 2-3. The verdict for where the ghost stands now.
  const plat::Vec3 here = entity().position();
  const bool blocked = !w.BoxCast(here.xy(), {kBox, kBox}, 0, {1, 0}, 0, layerNot).empty();
  const bool near = plat::distance(begin, here) < kMinDrag;
  const bool over_panel = w.input().pointer_over_ui();
  why = over_panel ? Why::over_panel : blocked ? Why::blocked : near ? Why::too_near : Why::none;
  paint(why == Why::none ? kWhite : kRed);
  show_why();
  const bool placeable = verdict() == kWhite;
  // 4. Follow the pointer (the finger, on a touch screen).
  entity().set_position(Snap(w.input().pointer_world()));
  // 5. The release decides, with the verdict of this frame, at the place after the move.
  if (!w.input().GetButtonUp("Fire1")) return;
  if (placeable) place();
  if (c) c->not_atk = false;
  w.Destroy(&entity());
}

void CreHome::place() {
  Player_Control* c = local_commander(world());
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!c || !data || idd < 0 || static_cast<std::size_t>(idd) >= data->homegame_data.size()) return;
  const home_data& cost = data->homegame_data[static_cast<std::size_t>(idd)];
  const std::string path = ResourcePath(entity().name);
  const plat::Vec3 at = entity().position();
  const plat::NetworkObject* no = c->network_object();
  plat::Network* net = no ? no->network() : nullptr;
  plat::Entity* b = nullptr;
  if (net) {
    b = net->Instantiate(path, at, 0, {plat::net::Value(std::int32_t{no->id})});
  } else if ((b = world().Instantiate(path, at, 0))) {
    // Outside a room the building is this client's alone: set up with its commander directly.
    if (auto* h = b->Get<Home_Status>()) h->Setup(&c->entity(), true);
  }
  if (!b) {
    plat::log_error("placement: no building \"" + path + "\" could be created; nothing paid");
    return;
  }
  c->wood -= static_cast<float>(cost.wood);
  c->ston -= static_cast<float>(cost.ston);
  c->food -= static_cast<float>(cost.food);
  c->gold -= static_cast<float>(cost.gold);
}

void CreHome::OnDestroy() {
  // A ghost taken away without a release (the scene ends) leaves the commander attacking again.
  if (!enabled()) return;
  if (Player_Control* c = local_commander(world())) c->not_atk = false;
}

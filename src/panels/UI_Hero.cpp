/*
 * Turns presses and hot keys into recruited heroes and building placements, and displays the local
 * commander's stock and death. Start fills two panels with slots; a hero slot's click or hot key
 * leads to CreHero, a build slot's pointer-down to CreHome, and both can fill the info panel found
 * through the match context. Of the two, only CreHero takes payment, while CreHome hands over to
 * begin_placement. player_dead has to run while the commander still exists to name its killer, and
 * End later shows the stored text.
 */
#include "panels/UI_Hero.h"

#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Detail.h"
#include "panels/UI_Menu.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/world.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// A float in its shortest decimal text: 120 prints "120", 12.5 prints "12.5".
std::string float_text(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so the string is cut at the returned end pointer.
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// A resource as a whole number, halves away from zero.
std::string whole(float v) { return std::to_string(std::llround(static_cast<double>(v))); }

void set_text(const plat::Ref<plat::UiText>& t, std::string s) {
  if (plat::UiText* w = t.get()) w->text = std::move(s);
}

struct Costs {
  std::int32_t food, wood, ston, gold;
};

// Wood, stone, food, gold, in that order; a resource equal to the cost is enough.
bool affords(const Player_Control& c, const Costs& k) {
  return c.wood >= static_cast<float>(k.wood) && c.ston >= static_cast<float>(k.ston) &&
         c.food >= static_cast<float>(k.food) && c.gold >= static_cast<float>(k.gold);
}

void fill_detail(Match_Context& match, const plat::SpriteRef& spr, std::string figures, const Costs& k,
                 std::string max) {
  UI_Detail* d = match.detail;
  if (!d) return;
  if (plat::UiImage* img = d->img_spr.get()) img->sprite = spr;
  set_text(d->txt_hero, std::move(figures));
  set_text(d->txt_food, std::to_string(k.food));
  set_text(d->txt_wood, std::to_string(k.wood));
  set_text(d->txt_ston, std::to_string(k.ston));
  set_text(d->txt_gold, std::to_string(k.gold));
  set_text(d->txt_max, std::move(max));
  d->showDelay(3);
}

}  // namespace

// ---------------------------------------------------------------- SlotHero

namespace {

// The kind's cost, or nothing for an unknown kind.
std::optional<Costs> slot_costs(Match_Context& match, const std::string& kind, int idd) {
  const Scr_GameData* data = match.Catalogue();
  // Hero and building kinds index separate lists, so an idd means nothing without its kind. A
  // missing catalogue or an index out of range gives no cost, which Update treats as affordable.
  if (!data || idd < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(idd);
  if (kind == slot_kind::kHero && i < data->herogame_data.size()) {
    const hero_data& r = data->herogame_data[i];
    return Costs{r.food, r.wood, r.ston, r.gold};
  }
  if (kind == slot_kind::kHome && i < data->homegame_data.size()) {
    const home_data& r = data->homegame_data[i];
    return Costs{r.food, r.wood, r.ston, r.gold};
  }
  return std::nullopt;
}

constexpr plat::Color kCostColor{1, 1, 1, 1};
constexpr plat::Color kCostShortColor{1, 0.5f, 0.45f, 1};  // the cost the commander cannot pay
constexpr float kDimmedAlpha = 0.35f;                      // of the kind's picture when unaffordable

}  // namespace

// Zero and negative amounts are skipped, and the separator depends on how many were already
// written. For 20 food, 10 wood, 0 stone and 5 gold it writes 20F, a space, 10W, then a line break
// and 5G.
std::string SlotHero::CostText(std::int32_t food, std::int32_t wood, std::int32_t ston, std::int32_t gold) {
  std::string out;
  const std::pair<std::int32_t, char> parts[] = {{food, 'F'}, {wood, 'W'}, {ston, 'S'}, {gold, 'G'}};
  int shown = 0;
  for (const auto& [amount, letter] : parts) {
    if (amount <= 0) continue;
    // Two to a line, so a 64 px slot holds even four costs.
    if (shown) out += shown % 2 ? ' ' : '\n';
    out += std::to_string(amount) + letter;
    ++shown;
  }
  return shown ? out : std::string("free");
}

// Children are found by position, 1 for the hot key label and 2 for the cost text, so the
// template's child order must be kept. Idd and Idd_name must be set before this runs.
void SlotHero::Start() {
  if (const auto k = slot_costs(Match_Context::Of(world()), Idd_name, Idd))
    if (plat::Entity* cost = entity().child(2))
      if (auto* t = cost->Get<plat::UiText>()) t->text = cost_text = CostText(k->food, k->wood, k->ston, k->gold);
  if (Idd_name != slot_kind::kHero) return;
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  const auto at = static_cast<std::size_t>(entity().sibling_index());
  // A slot beyond the end of the key list has no hot key.
  Key = data && at < data->KeyHero.size() ? data->KeyHero[at] : std::string();
  if (plat::Entity* label = entity().child(1))
    if (auto* t = label->Get<plat::UiText>()) t->text = Key;
}

void SlotHero::Update() {
  const UI_Hero* ui = Match_Context::Of(world()).hero_panels;
  const Player_Control* c = ui ? ui->commander() : nullptr;
  const auto k = slot_costs(Match_Context::Of(world()), Idd_name, Idd);
  // Without a commander or a known cost the slot stays bright. The flag drives only the look: a
  // hot key on a dimmed slot still reaches CreHero, which checks the cost itself.
  affordable = !c || !k || affords(*c, *k);
  if (plat::UiImage* img = hero_spr.get()) img->color.a = affordable ? 1.f : kDimmedAlpha;
  if (plat::Entity* cost = entity().child(2))
    if (auto* t = cost->Get<plat::UiText>()) t->color = affordable ? kCostColor : kCostShortColor;
  if (Idd_name != slot_kind::kHero || Key.empty()) return;
  if (world().input().GetKeyDown(Key))
    if (UI_Hero* panels = Match_Context::Of(world()).hero_panels) panels->CreHero(Idd);
}

// ---------------------------------------------------------------- UI_Hero

void UI_Hero::Awake() {
  Match_Context::Of(world()).hero_panels = this;
  Method("End", [this] { End(); });
}

void UI_Hero::OnDestroy() {
  if (UI_Hero*& in = Match_Context::Of(world()).hero_panels; in == this) in = nullptr;
}

// The order decides the hot keys: if the panel starts empty and the sprites differ, the slots
// stand as 2, 0, 1, 3, 4, so kind 2 takes KeyHero[0] and kind 0 takes KeyHero[1]. Kinds past the
// end of the catalogue are dropped by addHero.
void UI_Hero::Start() {
  // The opening set: kind 2 first, then 0 to 4 (2 is found already present).
  addHero(2);
  for (int k = 0; k <= 4; ++k) addHero(k);
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data) return;
  for (std::size_t i = 0; i < data->homegame_data.size(); ++i) {
    const home_data& r = data->homegame_data[i];
    const int idd = static_cast<int>(i);
    plat::Entity* slot = make_slot(panel_home.get(), r.home_spr, idd, slot_kind::kHome);
    if (!slot) continue;
    if (auto* b = slot->Get<plat::UiButton>()) b->set_enabled(false);
    // Pointer-down, not click: the ghost exists while the pointer is still held.
    auto* down = slot->Get<plat::UiPointerDown>();
    if (!down) down = slot->Add<plat::UiPointerDown>();
    const plat::TemplateRef obj = r.home_obj;
    // The callback holds a copy of the template reference and the world's address, not this panel,
    // so a press after the panel was replaced or removed finds the current one or does nothing.
    down->on_pointer_down = [w = &world(), obj, idd] {
      if (UI_Hero* ui = Match_Context::Of(*w).hero_panels) ui->CreHome(obj, idd);
    };
  }
}

plat::Entity* UI_Hero::make_slot(plat::Entity* panel, const plat::SpriteRef& spr, int idd, const char* kind) {
  plat::Entity* slot = world().Instantiate(path::kBtnHero, {}, 0);
  if (!slot) return nullptr;
  if (auto* s = slot->Get<SlotHero>()) {
    if (plat::UiImage* img = s->hero_spr.get()) img->sprite = spr;
    s->Idd = idd;
    s->Idd_name = kind;
  }
  if (panel) slot->SetParent(panel, false);
  return slot;
}

// A commander already being destroyed counts as gone, so nothing is recruited for it or charged to
// it.
Player_Control* UI_Hero::commander() const {
  plat::Entity* p = player.get();
  return p && !p->destroying() ? p->Get<Player_Control>() : nullptr;
}

void UI_Hero::addHero(int idd) {
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data || idd < 0 || static_cast<std::size_t>(idd) >= data->herogame_data.size()) return;
  const hero_data& r = data->herogame_data[static_cast<std::size_t>(idd)];
  // The slots themselves are the record of what is unlocked, so a repeated call adds nothing while
  // the panel exists. Two kinds that share a sprite get one slot, for the kind added first.
  if (plat::Entity* panel = panel_hero.get()) {
    for (plat::Entity* child : panel->children()) {
      const SlotHero* s = child->Get<SlotHero>();
      const plat::UiImage* img = s ? s->hero_spr.get() : nullptr;
      if (img && img->sprite == r.hero_spr) return;  // one slot per sprite
    }
  }
  plat::Entity* slot = make_slot(panel_hero.get(), r.hero_spr, idd, slot_kind::kHero);
  if (!slot) return;
  auto* button = slot->Get<plat::UiButton>();
  if (!button) button = slot->Add<plat::UiButton>();
  button->on_click = [w = &world(), idd] {
    if (UI_Hero* ui = Match_Context::Of(*w).hero_panels) ui->CreHero(idd);
  };
}

void UI_Hero::CreHero(int idd) {
  Player_Control* c = commander();
  if (!c) return;
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data || idd < 0 || static_cast<std::size_t>(idd) >= data->herogame_data.size()) return;
  const hero_data& r = data->herogame_data[static_cast<std::size_t>(idd)];
  const Costs k{r.food, r.wood, r.ston, r.gold};
  // The && chain puts recruit last, so no hero is created unless the container exists, the cost is
  // covered and there is room. With heroMax 5, four heroes allow one more and five do not. The
  // info panel is filled whatever the outcome.
  const plat::Entity* box = c->hero.get();
  // Paid only for a hero that now exists under the commander.
  if (box && affords(*c, k) && box->child_count() < c->heroMax && recruit(*c, idd)) {
    c->wood -= static_cast<float>(k.wood);
    c->ston -= static_cast<float>(k.ston);
    c->food -= static_cast<float>(k.food);
    c->gold -= static_cast<float>(k.gold);
  }
  const std::string figures = "HP " + float_text(r.hero_hp) + " ATK " + float_text(r.hero_atk);
  fill_detail(Match_Context::Of(world()), r.hero_spr, figures, k, std::string());
}

// Checking cost and room is the caller's job. The networked path passes the commander's network id
// and the kind as creation data, while the local path hands Setup the commander itself.
bool UI_Hero::recruit(Player_Control& c, int idd) {
  plat::Entity* hero = nullptr;
  const plat::NetworkObject* no = c.network_object();
  plat::Network* net = no ? no->network() : nullptr;
  if (net) {
    // Every client runs the hero's creation step with this data; this one before the call returns.
    hero = net->Instantiate(path::kHero, {}, 0,
                            {plat::net::Value(std::int32_t{no->id}), plat::net::Value(std::int32_t{idd})});
  } else if ((hero = world().Instantiate(path::kHero, {}, 0))) {
    // Outside a room the hero is this client's alone: set up with its commander directly.
    if (auto* h = hero->Get<Hero_Status>()) h->Setup(&c.entity(), idd);
  }
  if (!hero) {
    plat::log_error("recruit: no hero of kind " + std::to_string(idd) + " could be created; nothing paid");
    return false;
  }
  const Hero_Status* h = hero->Get<Hero_Status>();
  // Existing is not enough: the hero must point back at this commander and sit in its container,
  // because CreHero counts the children there against heroMax and a stray hero would escape the
  // limit.
  if (!h || h->player_ref.get() != &c.entity() || hero->parent() != c.hero.get()) {
    plat::log_error("recruit: the hero of kind " + std::to_string(idd) +
                    " did not join its commander; removed, nothing paid");
    // Network removal is tried first; a local hero, or one the network does not destroy, is
    // removed from this world directly.
    if (!net || !net->Destroy(hero)) world().Destroy(hero);
    return false;
  }
  hero->layer = plat::Layers::Index(layer::kHeroMe);
  return true;
}

void UI_Hero::CreHome(const plat::TemplateRef& home_obj, int idd) {
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data || idd < 0 || static_cast<std::size_t>(idd) >= data->homegame_data.size()) return;
  const home_data& r = data->homegame_data[static_cast<std::size_t>(idd)];
  // The kind is matched to its template by name. Without a match the limit and the count are both
  // 0, so placement never starts and the panel reads 0/0.
  const Home_Template* t = nullptr;
  const std::string name = plat::Templates::NameOf(home_obj.path);
  for (const Home_Template& h : home_templates)
    if (h.name == name) t = &h;
  // Counts afresh at each call, so the text at the end includes anything with the tag that
  // begin_placement has just added.
  const auto count = [&] { return t ? static_cast<int>(world().FindAllWithTag(t->tag).size()) : 0; };
  const int m = t ? t->homeMax : 0;
  const Costs k{r.food, r.wood, r.ston, r.gold};
  if (count() < m) {
    Player_Control* c = commander();
    if (!c) return;
    // Nothing is paid here: the ghost pays when it is placed.
    if (affords(*c, k) && begin_placement) begin_placement(*t, idd);
  }
  fill_detail(Match_Context::Of(world()), r.home_spr, "Home", k, std::to_string(count()) + "/" + std::to_string(m));
}

std::string UI_Hero::HeroCountText(int heroes, int heroMax) {
  const std::string count = std::to_string(heroes) + "/" + std::to_string(heroMax);
  return heroes > heroMax ? count + " over" : count;
}

void UI_Hero::FixedUpdate() {
  const Player_Control* c = commander();
  if (!c) return;
  const plat::Entity* box = c->hero.get();
  const int heroes = box ? static_cast<int>(box->child_count()) : 0;
  set_text(txt_Max, HeroCountText(heroes, c->heroMax));
  // Over the limit (a house was lost): the count in the colour of a cost the commander cannot pay.
  if (plat::UiText* t = txt_Max.get()) t->color = heroes > c->heroMax ? kCostShortColor : kCostColor;
  // The display rounds but the cost check does not: 9.6 food shows as 10, yet a cost of 10 is
  // still refused.
  set_text(txt_Food, whole(c->food));
  set_text(txt_Wood, whole(c->wood));
  set_text(txt_Ston, whole(c->ston));
  set_text(txt_Gold, whole(c->gold));
  set_text(txt_score, std::to_string(c->player_score));
}

std::string UI_Hero::CauseText(const std::string& killer_name) {
  return killer_name.empty() ? "Killed by a monster" : "Killed by " + killer_name + "'s army";
}

// The cause is read from the commander before the destruction below. A killer without a
// Player_Control gives an empty name and so the monster text; a player without a name becomes
// "another player".
void UI_Hero::player_dead() {
  plat::Network* net = world().network();
  const Player_Control* c = commander();
  // Named now: the killer's commander may be gone by the time the panel shows.
  const plat::Entity* killer = c ? c->player_kill.get() : nullptr;
  const Player_Control* k = killer ? killer->Get<Player_Control>() : nullptr;
  death_cause_ = CauseText(k ? (k->player_name.empty() ? std::string("another player") : k->player_name) : "");
  const plat::NetworkObject* no = c ? c->network_object() : nullptr;
  // In a room, the networked removal serves a commander that is networked or already gone; one
  // that exists only locally is destroyed directly instead.
  if (net && net->client().in_room() && (!c || (no && no->network()))) {
    // Every entity this player created, also buildings another player has taken over.
    net->client().destroy_created();
  } else if (plat::Entity* p = player.get()) {
    world().Destroy(p);  // alone on this client: the commander takes its heroes with it
  }
  // The name must match the one registered in Awake, and this behaviour has to outlive the
  // commander for the delayed call to arrive.
  Invoke("End", 2);
}

void UI_Hero::End() {
  UI_Menu* m = Match_Context::Of(world()).menu;
  if (!m) return;
  if (plat::UiText* t = m->txt_cause.get()) t->text = death_cause_;
  if (plat::Entity* panel = m->panel_end.get()) panel->SetActive(true);
}

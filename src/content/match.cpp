#include "content/match.h"

#include "commander/Player_Control.h"
#include "content/buildings.h"
#include "content/ui_parts.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/Match_Hint.h"
#include "panels/Slot_Layout.h"
#include "panels/UI_Detail.h"
#include "panels/UI_Hero.h"
#include "panels/UI_Menu.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/network.h"
#include "platform/system.h"
#include "ui/Window_Layout.h"

#include <algorithm>

namespace {

constexpr plat::Vec2 kSlotSize{kSlotPixels, kSlotPixels};  // pixels, until the layout fits the window
// Behind the panels over the field: opaque, so nothing on the field (a building, a name)
// reads as part of a panel.
constexpr plat::Color kHudBacking{0.05f, 0.06f, 0.05f, 1};
constexpr plat::Color kSlotFace{0.16f, 0.30f, 0.45f, 1};  // the buttons' resting face

using content_ui::rect;

// Text on a screen of this file: from the left edge unless told otherwise.
plat::UiText* text(plat::Entity& e, std::string s, float size, bool centered = false) {
  return content_ui::text(e, std::move(s), size, centered);
}

}  // namespace

void RegisterMatchTemplates(plat::Templates& templates) {
  templates.Register(path::kBtnHero, [](plat::Entity& root) {
    plat::World& w = root.world();
    auto* r = root.Add<plat::UiRect>();
    r->size = kSlotSize;
    // An opaque face under the button (a build slot's button is off: it takes pointer-downs), so
    // no slot lets the field show through.
    root.Add<plat::UiImage>()->color = kSlotFace;
    root.Add<plat::UiButton>();
    auto* slot = root.Add<SlotHero>();
    // Child 0: the kind's picture (drawn over the button, lets the pointer through).
    plat::Entity* icon = rect(w, &root, "Icon", {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {kSlotSize.x - 10, kSlotSize.y - 10});
    auto* img = icon->Add<plat::UiImage>();
    img->raycast = false;
    slot->hero_spr = icon->GetRef<plat::UiImage>();
    // Child 1: the hot key.
    plat::Entity* key = rect(w, &root, "Key", {0, 0}, {0, 0}, {4, 2}, {24, 18});
    text(*key, "", kSlotKeyFont)->color = {1, 1, 0.6f, 1};
    // Child 2: the kind's cost on a dark strip along the bottom (SlotHero fills it and dims the
    // slot while the commander cannot pay).
    plat::Entity* cost = rect(w, &root, "Cost", {0, 1}, {0, 1}, {}, {kSlotSize.x, kSlotCostHeight});
    auto* strip = cost->Add<plat::UiImage>();
    strip->color = kHudBacking;
    strip->raycast = false;
    text(*cost, "", kSlotCostFont, true);
  });
}

namespace {

// Resource display, top left: a label and a value per line.
UI_Hero* BuildResourceDisplay(plat::World& w, plat::Entity* canvas) {
  plat::Entity* res = rect(w, canvas, "Resources", {0, 0}, {0, 0}, {12, 10}, {180, 164});
  auto* res_backing = res->Add<plat::UiImage>();
  res_backing->color = kHudBacking;  // the text stays readable over light grass
  res_backing->raycast = true;       // a pointer on the panel neither aims nor places
  auto* ui = w.Create("UI_Hero")->Add<UI_Hero>();
  const char* labels[] = {"Food", "Wood", "Stone", "Gold", "Heroes", "Score"};
  plat::Ref<plat::UiText>* fields[] = {&ui->txt_Food, &ui->txt_Wood, &ui->txt_Ston,
                                       &ui->txt_Gold, &ui->txt_Max,  &ui->txt_score};
  for (int i = 0; i < 6; ++i) {
    const float y = 4 + 26.f * static_cast<float>(i);
    text(*rect(w, res, labels[i], {0, 0}, {0, 0}, {8, y}, {70, 24}), labels[i], 18)->color = {0.85f, 0.85f, 0.7f, 1};
    plat::Entity* value = rect(w, res, "Value", {0, 0}, {0, 0}, {78, y}, {100, 24});  // holds "17/15 over"
    text(*value, "0", 18);
    *fields[i] = value->GetRef<plat::UiText>();
  }
  return ui;
}

// Recruit rows at the bottom, build rows above them, wrapped to the window (Slot_Layout).
void BuildSlotPanels(plat::World& w, plat::Entity* canvas, UI_Hero* ui, const std::vector<Home_Template>& homes) {
  plat::Entity* heroes = rect(w, canvas, "Panel_Hero", {0, 1}, {0, 1}, {12, -10}, {kSlotSize.x, kSlotSize.y});
  plat::Entity* builds = rect(w, canvas, "Panel_Home", {0, 1}, {0, 1}, {12, -20 - kSlotSize.y},
                              {kSlotSize.x, kSlotSize.y});
  auto* layout = canvas->Add<Slot_Layout>();
  // The recruit slots' page button, shown by the layout when they do not fit on one page.
  plat::Entity* more = rect(w, canvas, "More", {0, 0}, {0, 0}, {}, {kSlotSize.x, kSlotSize.y});
  auto* more_button = more->Add<plat::UiButton>();
  more_button->on_click = [canvas_ref = canvas->ref()] {
    if (plat::Entity* c = canvas_ref.get())
      if (auto* l = c->Get<Slot_Layout>()) l->NextPage();
  };
  more->SetActive(false);
  layout->more = more->ref();
  ui->panel_hero = heroes->ref();
  ui->panel_home = builds->ref();
  ui->home_templates = homes;
  WireBuildPlacement(*ui);
}

// What to do, for the first seconds: below the info panel's place, across the top of the field.
void BuildHint(plat::World& w, plat::Entity* canvas) {
  plat::Entity* hint = rect(w, canvas, "Hint", {0.5f, 0}, {0.5f, 0}, {0, 140}, {460, 48});
  auto* hint_backing = hint->Add<plat::UiImage>();
  hint_backing->color = kHudBacking;
  text(*hint, Match_Hint::Text(plat::System::is_mobile()), 15, true)->color = {1, 1, 0.85f, 1};
  hint->Add<Match_Hint>()->touch = plat::System::is_mobile();
  // A window narrower than the hint's place needs (a phone) has it at the top, where the info
  // panel shows later (the hint goes with the first slot pressed), left of the exit control.
  canvas->Add<Window_Layout>()->lay_out = [h = hint->ref()](plat::Vec2 window) {
    plat::Entity* e = h.get();
    if (!e) return;
    if (window.x >= 1100)
      Place(*e, {0.5f, 0}, {0.5f, 0}, {0, 140}, {460, 48});
    else
      Place(*e, {0, 0}, {0, 0}, {200, 10}, {std::clamp(0.79f * window.x - 106 - 8 - 200, 200.f, 460.f), 64});
  };
}

// Info panel, right of the resource display; hidden until a slot is pressed.
void BuildInfoPanel(plat::World& w, plat::Entity* canvas) {
  auto* detail = w.Create("UI_Detail")->Add<UI_Detail>();
  plat::Entity* main = rect(w, canvas, "Detail", {0, 0}, {0, 0}, {200, 10}, {260, 120});
  main->Add<plat::UiImage>()->color = kHudBacking;
  plat::Entity* pic = rect(w, main, "Picture", {0, 0}, {0, 0}, {8, 8}, {56, 56});
  pic->Add<plat::UiImage>()->raycast = false;
  detail->main = main->ref();
  detail->img_spr = pic->GetRef<plat::UiImage>();
  detail->txt_hero =
      text(*rect(w, main, "Figures", {0, 0}, {0, 0}, {72, 8}, {180, 22}), "", 17)->entity().GetRef<plat::UiText>();
  detail->txt_max =
      text(*rect(w, main, "Count", {0, 0}, {0, 0}, {72, 34}, {180, 22}), "", 17)->entity().GetRef<plat::UiText>();
  const char* costs[] = {"F", "W", "S", "G"};
  plat::Ref<plat::UiText>* cost_fields[] = {&detail->txt_food, &detail->txt_wood, &detail->txt_ston, &detail->txt_gold};
  for (int i = 0; i < 4; ++i) {
    const float x = 8 + 62.f * static_cast<float>(i);
    text(*rect(w, main, costs[i], {0, 0}, {0, 0}, {x, 80}, {16, 22}), costs[i], 16)->color = {0.85f, 0.85f, 0.7f, 1};
    plat::Entity* v = rect(w, main, "Cost", {0, 0}, {0, 0}, {x + 16, 80}, {44, 22});
    text(*v, "0", 16);
    *cost_fields[i] = v->GetRef<plat::UiText>();
  }
  main->SetActive(false);
}

// End panel in the middle, and the exit control that is always there (top right).
void BuildEndPanel(plat::World& w, plat::Entity* canvas) {
  auto* menu = w.Create("UI_Menu")->Add<UI_Menu>();
  plat::Entity* end = rect(w, canvas, "Panel_End", {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {360, 160});
  end->Add<plat::UiImage>()->color = kHudBacking;
  text(*rect(w, end, "Title", {0, 0}, {0, 0}, {0, 18}, {360, 36}), "Your commander has fallen", 24, true);
  plat::Entity* leave = rect(w, end, "BtnExit", {0.5f, 1}, {0.5f, 1}, {0, -20}, {160, 48});
  // What killed the commander, under the title (the panel's third child: Exit stays the second).
  plat::UiText* cause = text(*rect(w, end, "Cause", {0, 0}, {0, 0}, {0, 56}, {360, 26}), "", 18, true);
  cause->color = {1, 0.8f, 0.6f, 1};
  // The exit control sits on the top edge just left of the minimap (which starts at 79 % of the
  // window's width), clear of the map, the resource display and the info panel.
  plat::Entity* exit = rect(w, canvas, "BtnExit", {0.79f, 0}, {1, 0}, {-10, 10}, {96, 48});
  for (plat::Entity* b : {leave, exit}) {
    auto* button = b->Add<plat::UiButton>();
    button->label = "Exit";
    button->on_click = [&w] {
      if (UI_Menu* m = Match_Context::Of(w).menu) m->BtnExit();
    };
  }
  menu->panel_end = end->ref();
  menu->txt_cause = cause->entity().GetRef<plat::UiText>();
  end->SetActive(false);
}

}  // namespace

void BuildMatchInterface(plat::World& w, const std::vector<Home_Template>& homes) {
  plat::Entity* canvas = w.Create("UI");
  canvas->Add<plat::UiCanvas>()->sort_order = 2;
  UI_Hero* ui = BuildResourceDisplay(w, canvas);
  BuildSlotPanels(w, canvas, ui, homes);
  BuildHint(w, canvas);
  BuildInfoPanel(w, canvas);
  BuildEndPanel(w, canvas);
}

void WireCommanderLinks(plat::Templates& templates) {
  templates.AddContextWiring([](plat::WorldContext& context) {
    // The links live in the context they read, and end with it.
    Match_Context& m = static_cast<Match_Context&>(context);
    Commander_Links& l = m.links;
    l.addHero = [&m](int idd) {
      if (UI_Hero* ui = m.hero_panels) ui->addHero(idd);
    };
    l.player_dead = [&m] {
      if (UI_Hero* ui = m.hero_panels) ui->player_dead();
    };
    l.set_ui_player = [&m](plat::Entity* player) {
      if (UI_Hero* ui = m.hero_panels) ui->player = player ? player->ref() : plat::Ref<plat::Entity>{};
    };
    l.has_network_object = [](const plat::Entity& e) { return e.Get<plat::NetworkObject>() != nullptr; };
  });
}

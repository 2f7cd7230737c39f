#include "content/flow_scenes.h"

#include "ads/Scr_Rate.h"
#include "ads/ads_calls.h"
#include "ads/html_ads.h"
#include "content/ui_parts.h"
#include "flow/ConnectLobby.h"
#include "flow/GDPR.h"
#include "flow/SetTargetFrameRate.h"
#include "flow/UI_Start.h"
#include "flow/loading.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"

namespace {

constexpr plat::Color kBackground{0.10f, 0.13f, 0.17f, 1};
constexpr plat::Color kPanel{0, 0, 0, 0.65f};
constexpr plat::Color kNote{1, 0.85f, 0.45f, 1};
constexpr float kBody = 22;    // pixels: running text
constexpr float kTitle = 34;   // pixels: screen titles
constexpr plat::Vec2 kButton{240, 64};  // pixels: a finger-sized button
constexpr int kListColumns = 3;
constexpr plat::Vec2 kRoomButton{220, 64};
constexpr float kRoomGap = 10;  // pixels between room buttons

using content_ui::rect;

// Text on a screen of this file: centred unless told otherwise.
plat::UiText* text(plat::Entity& e, std::string s, float size, bool centered = true) {
  return content_ui::text(e, std::move(s), size, centered);
}

plat::UiButton* button(plat::Entity& e, std::string label, std::function<void()> click) {
  auto* b = e.Add<plat::UiButton>();
  b->label = std::move(label);
  b->on_click = std::move(click);
  return b;
}

plat::Entity* panel(plat::World& w, plat::Entity* parent, const char* name, plat::Vec2 size) {
  plat::Entity* p = rect(w, parent, name, {0.5f, 0.5f}, {0.5f, 0.5f}, {}, size);
  p->Add<plat::UiImage>()->color = kPanel;
  return p;
}

// A camera for the background colour and a screen canvas: the start of every flow screen.
plat::Entity* screen(plat::World& w) {
  plat::Entity* cam = w.Create("Main Camera");
  auto* c = cam->Add<plat::Camera>();
  c->main = true;
  c->background = kBackground;
  plat::Entity* canvas = w.Create("UI");
  canvas->Add<plat::UiCanvas>();
  w.Create("FrameRate")->Add<SetTargetFrameRate>();
  return canvas;
}

// Lays the room buttons out in rows of kListColumns, by their order among the children.
class Grid_Layout final : public plat::Behaviour {
 public:
  void LateUpdate() override {
    int i = 0;
    for (plat::Entity* c : entity().children()) {
      auto* r = c->Get<plat::UiRect>();
      if (!r || c->destroying()) continue;
      r->anchor = {0, 0};
      r->pivot = {0, 0};
      r->offset = {static_cast<float>(i % kListColumns) * (kRoomButton.x + kRoomGap),
                   static_cast<float>(i / kListColumns) * (kRoomButton.y + kRoomGap)};
      ++i;
    }
  }
};

void build_loading(plat::World& w) {
  plat::Entity* canvas = screen(w);
  text(*rect(w, canvas, "Loading", {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {400, 60}), "Loading...", kTitle);
  w.Create("loading")->Add<loading>();
  w.Create("ads_loading")->Add<ads_loading>();  // the advertising start-up, with the consent answer
}

void build_gdpr(plat::World& w) {
  plat::Entity* canvas = screen(w);
  auto* gdpr = w.Create("GDPR")->Add<GDPR>();
  plat::Ref<GDPR> g = gdpr->entity().GetRef<GDPR>();
  auto close = [g] {
    if (g) g->onCloseClick();
  };

  plat::Entity* main = panel(w, canvas, "mainPanel", {900, 600});
  text(*rect(w, main, "Title", {0.5f, 0}, {0.5f, 0}, {0, 16}, {860, 50}), "Personalised ads", kTitle);
  auto* body = text(*rect(w, main, "mainText", {0.5f, 0}, {0.5f, 0}, {0, 80}, {840, 330}), "", kBody, false);
  button(*rect(w, main, "Yes", {0.5f, 1}, {1, 1}, {-10, -90}, kButton), "Yes, personalise", [g] {
    if (g) g->onYesClick();
  });
  button(*rect(w, main, "No", {0.5f, 1}, {0, 1}, {10, -90}, kButton), "No, thanks", [g] {
    if (g) g->onNoClick();
  });
  button(*rect(w, main, "PrivacyPolicy", {0.5f, 1}, {1, 1}, {-10, -16}, kButton), "Privacy policy", [g] {
    if (g) g->onPLClick();
  });
  button(*rect(w, main, "Close", {0.5f, 1}, {0, 1}, {10, -16}, kButton), "Close", close);

  plat::Entity* yes = panel(w, canvas, "yesPanel", {700, 300});
  text(*rect(w, yes, "Text", {0.5f, 0}, {0.5f, 0}, {0, 30}, {640, 140}),
       "Thank you. The ads you see will be chosen for you.", kBody);
  button(*rect(w, yes, "Close", {0.5f, 1}, {0.5f, 1}, {0, -24}, kButton), "Close", close);
  yes->SetActive(false);

  plat::Entity* no = panel(w, canvas, "noPanel", {700, 300});
  text(*rect(w, no, "Text", {0.5f, 0}, {0.5f, 0}, {0, 30}, {640, 140}),
       "Understood. You will see ads that are not personalised.", kBody);
  button(*rect(w, no, "Close", {0.5f, 1}, {0.5f, 1}, {0, -24}, kButton), "Close", close);
  no->SetActive(false);

  gdpr->mainPanel = main->ref();
  gdpr->yesPanel = yes->ref();
  gdpr->noPanel = no->ref();
  gdpr->mainText = body->entity().GetRef<plat::UiText>();
}

void build_start(plat::World& w) {
  plat::Entity* canvas = screen(w);
  text(*rect(w, canvas, "Title", {0.5f, 0.3f}, {0.5f, 0.5f}, {}, {600, 80}), "Arena", 56);
  text(*rect(w, canvas, "Hint", {0.5f, 0.45f}, {0.5f, 0.5f}, {}, {600, 40}), "Getting ready...", kBody);
  auto* start = w.Create("UI_Start")->Add<UI_Start>();
  plat::Ref<UI_Start> s = start->entity().GetRef<UI_Start>();
  button(*rect(w, canvas, "Btn_Online", {0.5f, 0.6f}, {0.5f, 0.5f}, {}, kButton), "Online?", [s] {
    if (s) s->Btn_Online();
  });
  plat::Entity* notice = rect(w, canvas, "not_InterNet", {0.5f, 0.75f}, {0.5f, 0.5f}, {}, {560, 64});
  notice->Add<plat::UiImage>()->color = kPanel;
  text(*notice, "No internet connection", kBody)->color = kNote;
  notice->SetActive(false);
  start->not_InterNet = notice->ref();
  button(*rect(w, canvas, "btnRate", {1, 1}, {1, 1}, {-16, -96}, kButton), "Rate the game", [] { Scr_Rate::btnRate(); });
  w.Create("ads_banner")->Add<ads_banner>();
}

void build_lobby(plat::World& w) {
  plat::Entity* canvas = screen(w);
  auto* lobby = w.Create("ConnectLobby")->Add<ConnectLobby>();
  plat::Ref<ConnectLobby> l = lobby->entity().GetRef<ConnectLobby>();

  // Top row: back, region, name.
  button(*rect(w, canvas, "btnBack", {0, 0}, {0, 0}, {16, 16}, {140, 64}), "Back", [l] {
    if (l) l->btnBack();
  });
  plat::Entity* region = rect(w, canvas, "dropboxSV", {0, 0}, {0, 0}, {172, 16}, {200, 64});
  auto* drop = region->Add<plat::UiDropdown>();
  drop->options = {"Europe", "US", "Asia"};
  drop->on_value_changed = [l, d = region->GetRef<plat::UiDropdown>()](int) {
    if (l && d) l->setServer(*d);
  };
  text(*rect(w, canvas, "NameLabel", {0, 0}, {0, 0}, {392, 16}, {80, 64}), "Name", kBody);
  plat::Entity* name = rect(w, canvas, "inputName", {0, 0}, {0, 0}, {476, 16}, {300, 64});
  auto* field = name->Add<plat::UiInputField>();
  field->placeholder = "your name";
  field->on_end_edit = [l](const std::string&) {
    if (l) l->setName();
  };

  // Status line, the extras, the room list.
  auto* status = text(*rect(w, canvas, "txt_status", {0, 0}, {0, 0}, {16, 92}, {900, 36}), "", kBody, false);
  button(*rect(w, canvas, "TEST_ADDItem", {1, 0}, {1, 0}, {-16, 16}, kButton), "Test start", [l] {
    if (l) l->TEST_ADDItem();
  });
  button(*rect(w, canvas, "TEST_Reward", {1, 0}, {1, 0}, {-16, 92}, kButton), "Bonus video", [l] {
    if (l) l->TEST_Reward();
  });
  plat::Entity* list = rect(w, canvas, kRoomListName, {0.5f, 0}, {0.5f, 0}, {0, 140},
                            {kListColumns * (kRoomButton.x + kRoomGap), 5 * (kRoomButton.y + kRoomGap)});
  list->Add<Grid_Layout>();
  text(*rect(w, canvas, "Hint", {0.5f, 0}, {0.5f, 0}, {0, 140 + 5 * (kRoomButton.y + kRoomGap) + 4}, {900, 36}),
       "Choose a region and a name, then press a room to play.", kBody)
      ->color = kNote;

  // The connecting panel over everything.
  plat::Entity* connecting = panel(w, canvas, "panel_connecting", {640, 200});
  text(*rect(w, connecting, "Title", {0.5f, 0}, {0.5f, 0}, {0, 24}, {600, 50}), "Connecting...", kTitle);
  auto* copy = text(*rect(w, connecting, "text_connecting", {0.5f, 0}, {0.5f, 0}, {0, 100}, {600, 80}), "", kBody);

  lobby->txt_status = status->entity().GetRef<plat::UiText>();
  lobby->panel_lobby = list->ref();
  lobby->dropboxSV = region->GetRef<plat::UiDropdown>();
  lobby->inputName = name->GetRef<plat::UiInputField>();
  lobby->panel_connecting = connecting->ref();
  lobby->text_connecting = copy->entity().GetRef<plat::UiText>();
  // The banner stays at the bottom of the lobby; the hosting page may run its video ads here.
  w.Create("ads_banner")->Add<ads_banner>();
  w.Create("html_adsOn")->Add<html_adsOn>();
}

}  // namespace

void RegisterFlowScenes(plat::Templates& templates, plat::Scenes& scenes) {
  scenes.Register(kFirstScene, build_loading);
  scenes.Register("GDPR", build_gdpr);
  scenes.Register("room_start", build_start);
  scenes.Register("room_name", build_lobby);
  templates.Register("BtnRoom", [](plat::Entity& root) {
    plat::World& w = root.world();
    auto* r = root.Add<plat::UiRect>();
    r->size = kRoomButton;
    root.Add<plat::UiButton>();
    text(*rect(w, &root, "Name", {0, 0.5f}, {0, 0.5f}, {12, 0}, {130, 40}), "", kBody);
    text(*rect(w, &root, "Count", {1, 0.5f}, {1, 0.5f}, {-12, 0}, {70, 40}), "0/12", kBody)->color = kNote;
  });
}

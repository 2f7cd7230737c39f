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
#include "model/contract.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "ui/Window_Layout.h"

#include <algorithm>

namespace {

constexpr plat::Color kBackground{0.10f, 0.13f, 0.17f, 1};
constexpr plat::Color kPanel{0, 0, 0, 0.65f};
constexpr plat::Color kNote{1, 0.85f, 0.45f, 1};
constexpr float kBody = 22;             // pixels: running text
constexpr float kTitle = 34;            // pixels: screen titles
constexpr plat::Vec2 kButton{240, 64};  // pixels: a finger-sized button
// A window lower than the screens were drawn for (a phone held sideways) gets these instead.
constexpr float kCompactButton = 56;  // pixels: a button's height, still a thumb's
constexpr float kCompactBody = 18;    // pixels: running text
constexpr float kCompactTitle = 26;   // pixels: screen titles
constexpr int kListColumns = 3;
constexpr plat::Vec2 kRoomButton{220, 64};
constexpr float kRoomGap = 10;  // pixels between room buttons
constexpr int kRooms = 15;
constexpr float kConnectingHeight = 240;  // pixels: the connecting panel, its retry button included
constexpr float kBannerHeight = 90;  // pixels: the banner the start screen and the lobby keep along the bottom edge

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

// Lays the room buttons out in rows of `columns`, by their order among the children, each
// `button` in size with its name and player count fitted inside.
class Grid_Layout final : public plat::Behaviour {
 public:
  int columns = kListColumns;
  plat::Vec2 button = kRoomButton;  // pixels
  float gap = kRoomGap;             // pixels
  void LateUpdate() override {
    int i = 0;
    for (plat::Entity* c : entity().children()) {
      auto* r = c->Get<plat::UiRect>();
      if (!r || c->destroying()) continue;
      r->anchor = {0, 0};
      r->pivot = {0, 0};
      r->offset = {static_cast<float>(i % columns) * (button.x + gap),
                   static_cast<float>(i / columns) * (button.y + gap)};
      r->size = button;
      // The name on the left, the count on the right, side by side in a narrow button too.
      const float inner = button.x - 24;
      if (plat::Entity* name = c->child(0))
        if (auto* nr = name->Get<plat::UiRect>()) nr->size = {std::min(130.f, inner * 0.58f), nr->size.y};
      if (plat::Entity* count = c->child(1))
        if (auto* cr = count->Get<plat::UiRect>()) cr->size = {std::min(70.f, inner * 0.42f), cr->size.y};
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

// The consent question's panel and its parts, laid out by the window's size.
struct Consent_Parts {
  plat::Ref<plat::Entity> main, title, body, yes, no, policy, close, yes_panel, no_panel;
};

// Until the window is smaller than the panel (900 × 600) the panel keeps its full size: title,
// running text, and the four buttons in two columns along its bottom edge. A smaller window gets
// a panel its own size less a margin, the buttons in one row along the bottom (two rows when the
// window is narrow as well), and the running text in the height that is left, in a smaller type
// when that height is short.
void lay_out_consent(const Consent_Parts& p, plat::Vec2 window) {
  constexpr plat::Vec2 kFull{900, 600};
  constexpr float kMargin = 8, kGap = 10;
  const plat::Vec2 size{std::min(kFull.x, window.x - 2 * kMargin), std::min(kFull.y, window.y - 2 * kMargin)};
  if (plat::Entity* m = p.main.get()) Place(*m, {0.5f, 0.5f}, {0.5f, 0.5f}, {}, size);
  plat::Entity *title = p.title.get(), *body = p.body.get();
  plat::Entity* buttons[] = {p.yes.get(), p.no.get(), p.policy.get(), p.close.get()};
  if (!title || !body) return;
  for (plat::Entity* b : buttons)
    if (!b) return;
  const bool full = size.y >= kFull.y && size.x >= kFull.x;
  const bool one_row = !full && size.x >= 4 * 150 + 5 * kGap;
  const float button_h = full ? kButton.y : kCompactButton;
  float buttons_top = 0;
  if (one_row) {
    const float bw = (size.x - 5 * kGap) / 4;
    for (int i = 0; i < 4; ++i)
      Place(*buttons[i], {0, 1}, {0, 1}, {kGap + static_cast<float>(i) * (bw + kGap), -12}, {bw, button_h});
    buttons_top = size.y - 12 - button_h;
  } else {
    // Two columns either side of the middle: yes and no above, privacy policy and close below.
    const float bw = std::min(kButton.x, (size.x - 3 * kGap) / 2);
    const float low = full ? 16 : 12, high = low + button_h + kGap;
    Place(*buttons[0], {0.5f, 1}, {1, 1}, {-kGap, -high}, {bw, button_h});
    Place(*buttons[1], {0.5f, 1}, {0, 1}, {kGap, -high}, {bw, button_h});
    Place(*buttons[2], {0.5f, 1}, {1, 1}, {-kGap, -low}, {bw, button_h});
    Place(*buttons[3], {0.5f, 1}, {0, 1}, {kGap, -low}, {bw, button_h});
    buttons_top = size.y - high - button_h;
  }
  if (full) {
    Place(*title, {0.5f, 0}, {0.5f, 0}, {0, 16}, {860, 50});
    Place(*body, {0.5f, 0}, {0.5f, 0}, {0, 80}, {840, 330});
  } else {
    Place(*title, {0.5f, 0}, {0.5f, 0}, {0, 8}, {size.x - 2 * kGap, 40});
    const float top = 52, height = std::max(0.f, buttons_top - 8 - top);
    Place(*body, {0.5f, 0}, {0.5f, 0}, {0, top}, {size.x - 4 * kGap, height});
  }
  if (auto* t = title->Get<plat::UiText>()) t->font_size = size.y >= 450 ? kTitle : kCompactTitle;
  if (auto* t = body->Get<plat::UiText>()) t->font_size = size.y >= 450 ? kBody : kCompactBody;
  for (const plat::Ref<plat::Entity>& after : {p.yes_panel, p.no_panel})
    if (plat::Entity* a = after.get())
      Place(*a, {0.5f, 0.5f}, {0.5f, 0.5f}, {},
            {std::min(700.f, window.x - 2 * kMargin), std::min(300.f, window.y - 2 * kMargin)});
}

void build_gdpr(plat::World& w) {
  plat::Entity* canvas = screen(w);
  auto* gdpr = w.Create("GDPR")->Add<GDPR>();
  plat::Ref<GDPR> g = gdpr->entity().GetRef<GDPR>();
  auto close = [g] {
    if (g) g->onCloseClick();
  };

  Consent_Parts parts;
  plat::Entity* main = panel(w, canvas, "mainPanel", {900, 600});
  parts.main = main->ref();
  parts.title = text(*rect(w, main, "Title", {0.5f, 0}, {0.5f, 0}, {0, 16}, {860, 50}), "Personalised ads", kTitle)
                    ->entity()
                    .ref();
  auto* body = text(*rect(w, main, "mainText", {0.5f, 0}, {0.5f, 0}, {0, 80}, {840, 330}), "", kBody, false);
  parts.body = body->entity().ref();
  parts.yes = button(*rect(w, main, "Yes", {0.5f, 1}, {1, 1}, {-10, -90}, kButton), "Yes, personalise",
                     [g] {
                       if (g) g->onYesClick();
                     })
                  ->entity()
                  .ref();
  parts.no = button(*rect(w, main, "No", {0.5f, 1}, {0, 1}, {10, -90}, kButton), "No, thanks",
                    [g] {
                      if (g) g->onNoClick();
                    })
                 ->entity()
                 .ref();
  parts.policy = button(*rect(w, main, "PrivacyPolicy", {0.5f, 1}, {1, 1}, {-10, -16}, kButton), "Privacy policy",
                        [g] {
                          if (g) g->onPLClick();
                        })
                     ->entity()
                     .ref();
  parts.close = button(*rect(w, main, "Close", {0.5f, 1}, {0, 1}, {10, -16}, kButton), "Close", close)->entity().ref();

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
  parts.yes_panel = yes->ref();
  parts.no_panel = no->ref();
  canvas->Add<Window_Layout>()->lay_out = [parts](plat::Vec2 window) { lay_out_consent(parts, window); };

  gdpr->mainPanel = main->ref();
  gdpr->yesPanel = yes->ref();
  gdpr->noPanel = no->ref();
  gdpr->mainText = body->entity().GetRef<plat::UiText>();
}

// The start screen's parts, laid out by the window's size.
struct Start_Parts {
  plat::Ref<plat::Entity> title, hint, online, notice, rate;
};

// A window of at least 1100 × 600 keeps the start screen as drawn for 1280 × 720: a column down the
// middle at fixed fractions of the height and the rate button in the bottom right corner. A smaller one stacks
// the column from the top and puts the rate button at the right above the banner, clear of the
// offline notice.
void lay_out_start(const Start_Parts& p, plat::Vec2 window) {
  plat::Entity *title = p.title.get(), *hint = p.hint.get(), *online = p.online.get(), *notice = p.notice.get(),
               *rate = p.rate.get();
  if (!title || !hint || !online || !notice || !rate) return;
  if (window.y >= 600 && window.x >= 1100) {
    Place(*title, {0.5f, 0.3f}, {0.5f, 0.5f}, {}, {600, 80});
    Place(*hint, {0.5f, 0.45f}, {0.5f, 0.5f}, {}, {600, 40});
    Place(*online, {0.5f, 0.6f}, {0.5f, 0.5f}, {}, kButton);
    Place(*notice, {0.5f, 0.75f}, {0.5f, 0.5f}, {}, {560, 64});
    Place(*rate, {1, 1}, {1, 1}, {-16, -96}, kButton);
    return;
  }
  Place(*title, {0.5f, 0}, {0.5f, 0}, {0, 16}, {400, 70});
  Place(*hint, {0.5f, 0}, {0.5f, 0}, {0, 90}, {400, 36});
  Place(*online, {0.5f, 0}, {0.5f, 0}, {0, 134}, {kButton.x, kCompactButton});
  Place(*notice, {0.5f, 0}, {0.5f, 0}, {0, 198}, {400, kCompactButton});
  Place(*rate, {1, 1}, {1, 1}, {-8, -kBannerHeight - 6}, {200, kCompactButton});
}

void build_start(plat::World& w) {
  plat::Entity* canvas = screen(w);
  Start_Parts parts;
  parts.title = text(*rect(w, canvas, "Title", {0.5f, 0.3f}, {0.5f, 0.5f}, {}, {600, 80}), "Arena", 56)->entity().ref();
  parts.hint = text(*rect(w, canvas, "Hint", {0.5f, 0.45f}, {0.5f, 0.5f}, {}, {600, 40}), "Getting ready...", kBody)
                   ->entity()
                   .ref();
  auto* start = w.Create("UI_Start")->Add<UI_Start>();
  plat::Ref<UI_Start> s = start->entity().GetRef<UI_Start>();
  parts.online = button(*rect(w, canvas, "Btn_Online", {0.5f, 0.6f}, {0.5f, 0.5f}, {}, kButton), "Online?",
                        [s] {
                          if (s) s->Btn_Online();
                        })
                     ->entity()
                     .ref();
  plat::Entity* notice = rect(w, canvas, "not_InterNet", {0.5f, 0.75f}, {0.5f, 0.5f}, {}, {560, 64});
  notice->Add<plat::UiImage>()->color = kPanel;
  text(*notice, "No internet connection", kBody)->color = kNote;
  notice->SetActive(false);
  parts.notice = notice->ref();
  start->not_InterNet = notice->ref();
  parts.rate = button(*rect(w, canvas, "btnRate", {1, 1}, {1, 1}, {-16, -96}, kButton), "Rate the game",
                      [] { Scr_Rate::btnRate(); })
                   ->entity()
                   .ref();
  canvas->Add<Window_Layout>()->lay_out = [parts](plat::Vec2 window) { lay_out_start(parts, window); };
  w.Create("ads_banner")->Add<ads_banner>();
}

// The lobby's parts, laid out by the window's size.
struct Lobby_Parts {
  plat::Ref<plat::Entity> back, region, name_label, name, status, test_start, reward, list, hint, connecting;
  plat::Ref<plat::Entity> connecting_title, connecting_text, retry;  // inside the connecting panel
  plat::Ref<Grid_Layout> grid;
};

// The connecting panel's title, reason and retry button, one under the other in a panel `height`
// pixels high: as drawn for 1280 × 720 in kConnectingHeight, closer together in less.
void lay_out_connecting(const Lobby_Parts& p, float height) {
  plat::Entity *title = p.connecting_title.get(), *why = p.connecting_text.get(), *retry = p.retry.get();
  if (!title || !why || !retry) return;
  const bool full = height >= kConnectingHeight;
  Place(*title, {0.5f, 0}, {0.5f, 0}, {0, full ? 16.f : 6.f}, {600, full ? 50.f : 40.f});
  const float why_h = full ? 80.f : std::max(30.f, height - 48 - kCompactButton - 14);
  Place(*why, {0.5f, 0}, {0.5f, 0}, {0, full ? 70.f : 48.f}, {600, why_h});
  Place(*retry, {0.5f, 1}, {0.5f, 1}, {0, full ? -12.f : -6.f}, {200, kCompactButton});
}

// A window of at least 1040 × 640 keeps the lobby as drawn for 1280 × 720: a top row, the status
// line, three columns of rooms from 140 px down and the hint under them. A smaller one gets a
// tighter top row (the extras at its right end), and the rooms in as few columns as leave each
// button a thumb's height between the status line and the banner, the hint only where there is
// room for it.
void lay_out_lobby(const Lobby_Parts& p, plat::Vec2 window) {
  plat::Entity *back = p.back.get(), *region = p.region.get(), *label = p.name_label.get(), *name = p.name.get(),
               *status = p.status.get(), *test = p.test_start.get(), *reward = p.reward.get(), *list = p.list.get(),
               *hint = p.hint.get(), *connecting = p.connecting.get();
  Grid_Layout* grid = p.grid.get();
  if (!back || !region || !label || !name || !status || !test || !reward || !list || !hint || !connecting || !grid)
    return;
  constexpr float kEdge = 8, kGap = 6;
  Place(*connecting, {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {std::min(640.f, window.x - 2 * kEdge), kConnectingHeight});
  lay_out_connecting(p, kConnectingHeight);
  if (window.x >= 1040 && window.y >= 640) {
    Place(*back, {0, 0}, {0, 0}, {16, 16}, {140, 64});
    Place(*region, {0, 0}, {0, 0}, {172, 16}, {200, 64});
    Place(*label, {0, 0}, {0, 0}, {392, 16}, {80, 64});
    Place(*name, {0, 0}, {0, 0}, {476, 16}, {300, 64});
    Place(*status, {0, 0}, {0, 0}, {16, 92}, {900, 36});
    Place(*test, {1, 0}, {1, 0}, {-16, 16}, kButton);
    Place(*reward, {1, 0}, {1, 0}, {-16, 92}, kButton);
    grid->columns = kListColumns;
    grid->button = kRoomButton;
    const float list_h = 5 * (kRoomButton.y + kRoomGap);
    Place(*list, {0.5f, 0}, {0.5f, 0}, {0, 140}, {kListColumns * (kRoomButton.x + kRoomGap), list_h});
    Place(*hint, {0.5f, 0}, {0.5f, 0}, {0, 140 + list_h + 4}, {900, 36});
    hint->SetActive(true);
    return;
  }
  // The top row, left to right; the two extras share what is left at its right end.
  const float row_h = kCompactButton;
  float x = kEdge;
  auto next = [&](plat::Entity& e, float w) {
    Place(e, {0, 0}, {0, 0}, {x, kEdge}, {w, row_h});
    x += w + kGap;
  };
  next(*back, 96);
  next(*region, 150);
  next(*label, 64);
  next(*name, 180);
  const float extra = std::min(kButton.x, (window.x - kEdge - x - kGap) / 2);
  Place(*test, {1, 0}, {1, 0}, {-kEdge - extra - kGap, kEdge}, {extra, row_h});
  Place(*reward, {1, 0}, {1, 0}, {-kEdge, kEdge}, {extra, row_h});
  const float status_top = kEdge + row_h + 4;
  Place(*status, {0, 0}, {0, 0}, {16, status_top}, {window.x - 32, 30});
  // The rooms: the fewest columns whose rows each leave a button a thumb's height.
  const float top = status_top + 30 + 4, bottom = window.y - kBannerHeight - kGap;
  const float room_w_max = kRoomButton.x;
  int columns = 1, rows = kRooms;
  float bh = 0;
  for (columns = 1; columns <= kRooms; ++columns) {
    rows = (kRooms + columns - 1) / columns;
    bh = std::min(kRoomButton.y, (bottom - top - static_cast<float>(rows - 1) * kRoomGap) / static_cast<float>(rows));
    if (bh >= kCompactButton - 8) break;
  }
  columns = std::min(columns, kRooms);
  const float bw = std::min(room_w_max, (window.x - 2 * kEdge - static_cast<float>(columns - 1) * kRoomGap) /
                                            static_cast<float>(columns));
  grid->columns = columns;
  grid->button = {bw, bh};
  const float list_w = static_cast<float>(columns) * (bw + kRoomGap) - kRoomGap;
  const float list_h = static_cast<float>(rows) * (bh + kRoomGap) - kRoomGap;
  Place(*list, {0.5f, 0}, {0.5f, 0}, {0, top}, {list_w, list_h});
  // The connecting panel between the status line and the banner, so that the top row (back, region)
  // stays in reach when an attempt fails.
  const float panel_h = std::min(kConnectingHeight, bottom - top);
  Place(*connecting, {0.5f, 0}, {0.5f, 0}, {0, top + std::max(0.f, (bottom - top - panel_h) / 2)},
        {std::min(640.f, window.x - 2 * kEdge), panel_h});
  lay_out_connecting(p, panel_h);
  const bool hint_fits = top + list_h + 4 + 30 <= bottom;
  hint->SetActive(hint_fits);
  Place(*hint, {0.5f, 0}, {0.5f, 0}, {0, top + list_h + 4}, {std::min(900.f, window.x - 2 * kEdge), 30});
}

// The connecting panel over everything; after a failed attempt it says so and offers a retry.
void add_connecting_panel(plat::World& w, plat::Entity* canvas, plat::Ref<ConnectLobby> l, Lobby_Parts& parts) {
  plat::Entity* connecting = panel(w, canvas, "panel_connecting", {640, kConnectingHeight});
  parts.connecting = connecting->ref();
  auto* title = text(*rect(w, connecting, "Title", {0.5f, 0}, {0.5f, 0}, {0, 16}, {600, 50}),
                     ConnectLobby::kConnectingTitle, kTitle);
  auto* copy = text(*rect(w, connecting, "text_connecting", {0.5f, 0}, {0.5f, 0}, {0, 70}, {600, 80}), "", kBody);
  plat::Entity* retry_rect = rect(w, connecting, "btnRetry", {0.5f, 1}, {0.5f, 1}, {0, -12}, {200, kCompactButton});
  parts.retry = button(*retry_rect, "Retry",
                       [l] {
                         if (l) l->Retry();
                       })
                    ->entity()
                    .ref();
  parts.connecting_title = title->entity().ref();
  parts.connecting_text = copy->entity().ref();
}

void build_lobby(plat::World& w) {
  plat::Entity* canvas = screen(w);
  auto* lobby = w.Create("ConnectLobby")->Add<ConnectLobby>();
  plat::Ref<ConnectLobby> l = lobby->entity().GetRef<ConnectLobby>();
  Lobby_Parts parts;

  // Top row: back, region, name.
  parts.back = button(*rect(w, canvas, "btnBack", {0, 0}, {0, 0}, {16, 16}, {140, 64}), "Back",
                      [l] {
                        if (l) l->btnBack();
                      })
                   ->entity()
                   .ref();
  plat::Entity* region = rect(w, canvas, "dropboxSV", {0, 0}, {0, 0}, {172, 16}, {200, 64});
  parts.region = region->ref();
  auto* drop = region->Add<plat::UiDropdown>();
  drop->options = {"Europe", "US", "Asia"};
  drop->on_value_changed = [l, d = region->GetRef<plat::UiDropdown>()](int) {
    if (l && d) l->setServer(*d);
  };
  parts.name_label =
      text(*rect(w, canvas, "NameLabel", {0, 0}, {0, 0}, {392, 16}, {80, 64}), "Name", kBody)->entity().ref();
  plat::Entity* name = rect(w, canvas, "inputName", {0, 0}, {0, 0}, {476, 16}, {300, 64});
  parts.name = name->ref();
  auto* field = name->Add<plat::UiInputField>();
  field->placeholder = "your name";
  field->on_end_edit = [l](const std::string&) {
    if (l) l->setName();
  };

  // Status line, the extras, the room list.
  auto* status = text(*rect(w, canvas, "txt_status", {0, 0}, {0, 0}, {16, 92}, {900, 36}), "", kBody, false);
  parts.status = status->entity().ref();
  parts.test_start = button(*rect(w, canvas, "TEST_ADDItem", {1, 0}, {1, 0}, {-16, 16}, kButton), "Test start",
                            [l] {
                              if (l) l->TEST_ADDItem();
                            })
                         ->entity()
                         .ref();
  parts.reward = button(*rect(w, canvas, "TEST_Reward", {1, 0}, {1, 0}, {-16, 92}, kButton), "Bonus video",
                        [l] {
                          if (l) l->TEST_Reward();
                        })
                     ->entity()
                     .ref();
  plat::Entity* list = rect(w, canvas, kRoomListName, {0.5f, 0}, {0.5f, 0}, {0, 140},
                            {kListColumns * (kRoomButton.x + kRoomGap), 5 * (kRoomButton.y + kRoomGap)});
  parts.list = list->ref();
  parts.grid = list->Add<Grid_Layout>()->entity().GetRef<Grid_Layout>();
  auto* hint = text(*rect(w, canvas, "Hint", {0.5f, 0}, {0.5f, 0}, {0, 140 + 5 * (kRoomButton.y + kRoomGap) + 4},
                          {900, 36}),
                    ConnectLobby::kHint, kBody);
  hint->color = kNote;
  parts.hint = hint->entity().ref();

  add_connecting_panel(w, canvas, l, parts);
  canvas->Add<Window_Layout>()->lay_out = [parts](plat::Vec2 window) { lay_out_lobby(parts, window); };

  lobby->txt_status = status->entity().GetRef<plat::UiText>();
  lobby->panel_lobby = list->ref();
  lobby->dropboxSV = region->GetRef<plat::UiDropdown>();
  lobby->inputName = name->GetRef<plat::UiInputField>();
  lobby->panel_connecting = parts.connecting;
  lobby->text_connecting = parts.connecting_text->GetRef<plat::UiText>();
  lobby->title_connecting = parts.connecting_title->GetRef<plat::UiText>();
  lobby->btn_retry = parts.retry;
  lobby->txt_hint = hint->entity().GetRef<plat::UiText>();
  // The banner stays at the bottom of the lobby; the hosting page may run its video ads here.
  w.Create("ads_banner")->Add<ads_banner>();
  w.Create("html_adsOn")->Add<html_adsOn>();
}

}  // namespace

void RegisterFlowScenes(plat::Templates& templates, plat::Scenes& scenes) {
  scenes.Register(scene::kLoading, build_loading);
  scenes.Register(scene::kGDPR, build_gdpr);
  scenes.Register(scene::kRoomStart, build_start);
  scenes.Register(scene::kRoomName, build_lobby);
  templates.Register(path::kBtnRoom, [](plat::Entity& root) {
    plat::World& w = root.world();
    auto* r = root.Add<plat::UiRect>();
    r->size = kRoomButton;
    root.Add<plat::UiButton>();
    text(*rect(w, &root, "Name", {0, 0.5f}, {0, 0.5f}, {12, 0}, {130, 40}), "", kBody);
    text(*rect(w, &root, "Count", {1, 0.5f}, {1, 0.5f}, {-12, 0}, {70, 40}), "0/12", kBody)->color = kNote;
  });
}

#include "content/scoreboard.h"

#include "model/contract.h"
#include "panels/Table.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/input.h"
#include "platform/world.h"

#include <algorithm>

namespace {

// Pixels. The minimap fills the top right corner down to about 270 px in a 720 px window; the
// board hangs below it on the same right edge and ends above the recruit row at the bottom.
constexpr float kRight = 12;
constexpr float kTop = 282;
constexpr float kWidth = 256;
constexpr float kRowHeight = 20;
constexpr float kPad = 6;
constexpr float kChip = 12;
constexpr float kFont = 16;
// A window too low for twelve such rows between the minimap and what lies below (a phone's attack
// button) gets rows of this height and type, and shows as many of them as fit: the leaders.
constexpr float kCompactRow = 16;
constexpr float kCompactFont = 13;
constexpr float kBelow = 8;  // pixels kept free above the window's edge or the attack button's finger rim

plat::UiRect* place(plat::Entity& e, plat::Vec2 anchor, plat::Vec2 pivot, plat::Vec2 offset, plat::Vec2 size) {
  auto* r = e.Add<plat::UiRect>();
  r->anchor = anchor;
  r->pivot = pivot;
  r->offset = offset;
  r->size = size;
  return r;
}

// Every frame: the board's top under the minimap, its bottom above the attack button (when shown)
// or the window's edge, and as many of its rows shown as fit there (the others hidden).
class Board_Layout final : public plat::Behaviour {
 public:
  void LateUpdate() override {
    plat::Entity* canvas = entity().parent();
    const auto* c = canvas ? canvas->Get<plat::UiCanvas>() : nullptr;
    Table* table = entity().Get<Table>();
    if (!c || !table) return;
    const plat::Vec2 window = c->pixels;
    float top = kTop;
    // The minimap's camera, also while it rests between refreshes (inactive, its picture kept).
    for (const auto& e : world().entities())
      if (e->tag == tag::kCamMap)
        if (const auto* cam = e->Get<plat::Camera>()) top = (cam->viewport_y + cam->viewport_h) * window.y + kRight;
    float bottom = window.y - kBelow;
    if (plat::Entity* controls = world().FindWithTag(tag::kUIControlPlayer))
      for (plat::Entity* e : controls->children())
        if (e->name == "Atk" && e->active_in_hierarchy() && e->Get<plat::UiRect>()) {
          const plat::UiPixelRect atk = plat::UiScreenRect(*e, window);
          const float rim = plat::TouchControls::kMargin * std::min(atk.w, atk.h);
          const float left = window.x - kRight - kWidth, right = window.x - kRight;
          if (atk.x - rim < right && atk.x + atk.w + rim > left) bottom = std::min(bottom, atk.y - rim - kBelow);
        }
    const auto n = static_cast<int>(table->info_player_obj.size());
    const float room = bottom - top - 2 * kPad;
    const bool full = room >= kRowHeight * static_cast<float>(n);
    const float row_h = full ? kRowHeight : kCompactRow;
    const int rows = std::clamp(static_cast<int>(room / row_h), 1, n);
    auto* r = entity().Get<plat::UiRect>();
    r->offset = {-kRight, top};
    // The backing as tall as the rows that show a player (at least one), so an opaque board
    // covers no more of the field than it has to say.
    int filled = 1;
    for (int i = 0; i < rows; ++i)
      if (const plat::Entity* row = table->info_player_obj[static_cast<std::size_t>(i)].get())
        if (const auto* t = row->Get<plat::UiText>(); t && !t->text.empty()) filled = i + 1;
    r->size = {kWidth, row_h * static_cast<float>(filled) + 2 * kPad};
    for (int i = 0; i < n; ++i) {
      plat::Entity* row = table->info_player_obj[static_cast<std::size_t>(i)].get();
      if (!row) continue;
      row->SetActive(i < rows);
      if (auto* rr = row->Get<plat::UiRect>()) {
        rr->offset = {kPad, kPad + row_h * static_cast<float>(i)};
        rr->size = {kWidth - 2 * kPad, row_h};
      }
      if (auto* t = row->Get<plat::UiText>()) t->font_size = full ? kFont : kCompactFont;
    }
  }
};

}  // namespace

Table* BuildScoreboard(plat::World& w) {
  plat::Entity* canvas = w.Create("Scoreboard");
  canvas->Add<plat::UiCanvas>()->sort_order = 2;
  plat::Entity* board = w.Create("Table", canvas);
  place(*board, {1, 0}, {1, 0}, {-kRight, kTop}, {kWidth, kRowHeight * kScoreboardRows + 2 * kPad});
  auto* backing = board->Add<plat::UiImage>();
  backing->color = {0.05f, 0.06f, 0.05f, 1};  // opaque: the field never shows through
  auto* table = board->Add<Table>();
  table->top = kScoreboardRows;
  for (int i = 0; i < kScoreboardRows; ++i) {
    plat::Entity* row = w.Create("Row" + std::to_string(i), board);
    place(*row, {0, 0}, {0, 0}, {kPad, kPad + kRowHeight * static_cast<float>(i)}, {kWidth - 2 * kPad, kRowHeight});
    auto* t = row->Add<plat::UiText>();
    t->font_size = kFont;
    t->centered = false;
    plat::Entity* chip = w.Create("Color", row);
    place(*chip, {1, 0.5f}, {1, 0.5f}, {0, 0}, {kChip, kChip});
    chip->Add<plat::UiImage>()->raycast = false;
    chip->SetActive(false);
    table->info_player_obj.push_back(row->ref());
  }
  board->Add<Board_Layout>();
  return table;
}

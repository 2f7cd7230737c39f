#include "content/scoreboard.h"

#include "platform/gfx/widgets.h"
#include "ui/Table.h"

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

plat::UiRect* place(plat::Entity& e, plat::Vec2 anchor, plat::Vec2 pivot, plat::Vec2 offset, plat::Vec2 size) {
  auto* r = e.Add<plat::UiRect>();
  r->anchor = anchor;
  r->pivot = pivot;
  r->offset = offset;
  r->size = size;
  return r;
}

}  // namespace

Table* BuildScoreboard(plat::World& w) {
  plat::Entity* canvas = w.Create("Scoreboard");
  canvas->Add<plat::UiCanvas>()->sort_order = 2;
  plat::Entity* board = w.Create("Table", canvas);
  place(*board, {1, 0}, {1, 0}, {-kRight, kTop}, {kWidth, kRowHeight * kScoreboardRows + 2 * kPad});
  auto* backing = board->Add<plat::UiImage>();
  backing->color = {0, 0, 0, 0.45f};
  backing->raycast = false;
  auto* table = board->Add<Table>();
  table->top = kScoreboardRows;
  for (int i = 0; i < kScoreboardRows; ++i) {
    plat::Entity* row = w.Create("Row" + std::to_string(i), board);
    place(*row, {0, 0}, {0, 0}, {kPad, kPad + kRowHeight * static_cast<float>(i)},
          {kWidth - 2 * kPad, kRowHeight});
    auto* t = row->Add<plat::UiText>();
    t->font_size = kFont;
    t->centered = false;
    plat::Entity* chip = w.Create("Color", row);
    place(*chip, {1, 0.5f}, {1, 0.5f}, {0, 0}, {kChip, kChip});
    chip->Add<plat::UiImage>()->raycast = false;
    chip->SetActive(false);
    table->info_player_obj.push_back(row->ref());
  }
  return table;
}

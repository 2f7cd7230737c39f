#include "ui/Slot_Layout.h"

#include "platform/input.h"
#include "platform/world.h"
#include "ui/UI_Hero.h"

#include <algorithm>
#include <cmath>

namespace {

int per_line(float width, float slot) {
  return std::max(1, static_cast<int>(std::floor((width + kSlotGap) / (slot + kSlotGap))));
}

int lines_for(const std::vector<int>& counts, int n) {
  int lines = 0;
  for (int c : counts) lines += (std::max(c, 0) + n - 1) / n;
  return lines;
}

}  // namespace

SlotArea FreeSlotArea(plat::Vec2 window, std::optional<plat::UiPixelRect> stick,
                      std::optional<plat::UiPixelRect> button) {
  SlotArea a;
  a.left = kSlotMargin;
  a.right = window.x - kRightColumn;
  a.bottom = window.y - kSlotMargin;
  a.max_height = window.y * kMaxHeightShare;
  // A control takes fingers a rim beyond what it draws: the slots keep clear of that too.
  const auto rim = [](const plat::UiPixelRect& r) { return plat::TouchControls::kMargin * std::min(r.w, r.h); };
  if (stick) a.left = std::max(a.left, stick->x + stick->w + rim(*stick) + kSlotMargin);
  if (button) a.right = std::min(a.right, button->x - rim(*button) - kSlotMargin);
  if (a.right < a.left + kMinSlot) a.right = a.left + kMinSlot;
  return a;
}

std::vector<std::vector<plat::UiPixelRect>> LayOutSlotGroups(const SlotArea& area, const std::vector<int>& counts) {
  const float width = area.right - area.left;
  // The largest side, in whole pixels, whose lines fit the height; kMinSlot when none does.
  float slot = kSlotPixels;
  while (slot > kMinSlot) {
    const int lines = lines_for(counts, per_line(width, slot));
    if (static_cast<float>(lines) * (slot + kSlotGap) - kSlotGap <= area.max_height) break;
    slot -= 1;
  }
  const int n = per_line(width, slot);
  std::vector<std::vector<plat::UiPixelRect>> out;
  float line_top = area.bottom - slot;  // the lowest line first, groups rising above it
  for (int c : counts) {
    std::vector<plat::UiPixelRect> group;
    const int lines = (std::max(c, 0) + n - 1) / n;
    for (int i = 0; i < c; ++i) {
      const int line = i / n, col = i % n;
      // A group's first line is its top line, so its slots read left to right, top to bottom.
      const float y = line_top - static_cast<float>(lines - 1 - line) * (slot + kSlotGap);
      group.push_back({area.left + static_cast<float>(col) * (slot + kSlotGap), y, slot, slot});
    }
    line_top -= static_cast<float>(lines) * (slot + kSlotGap);
    out.push_back(std::move(group));
  }
  return out;
}

namespace {

std::optional<plat::UiPixelRect> control_rect(plat::World& w, const char* name, plat::Vec2 window) {
  plat::Entity* controls = w.FindWithTag("UIControlPlayer");
  if (!controls) return std::nullopt;
  for (plat::Entity* e : controls->children())
    if (e->name == name && e->active_in_hierarchy() && e->Get<plat::UiRect>()) return plat::UiScreenRect(*e, window);
  return std::nullopt;
}

// Places a panel's slots at window rectangles: the panel covers their bounding box, each slot sits
// in it, its picture (child 0) a little inside the slot.
void place(plat::Entity& panel, const std::vector<plat::UiPixelRect>& rects, plat::Vec2 window) {
  auto* pr = panel.Get<plat::UiRect>();
  if (!pr) return;
  plat::UiPixelRect box{0, window.y, 0, 0};
  if (!rects.empty()) {
    float x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0;
    for (const auto& r : rects) {
      x0 = std::min(x0, r.x);
      y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.w);
      y1 = std::max(y1, r.y + r.h);
    }
    box = {x0, y0, x1 - x0, y1 - y0};
  }
  pr->anchor = {0, 0};
  pr->pivot = {0, 0};
  pr->offset = {box.x, box.y};
  pr->size = {box.w, box.h};
  std::size_t i = 0;
  for (plat::Entity* c : panel.children()) {
    auto* r = c->Get<plat::UiRect>();
    if (!r || c->destroying() || i >= rects.size()) continue;
    r->anchor = {0, 0};
    r->pivot = {0, 0};
    r->offset = {rects[i].x - box.x, rects[i].y - box.y};
    r->size = {rects[i].w, rects[i].h};
    if (plat::Entity* icon = c->child(0))
      if (auto* ir = icon->Get<plat::UiRect>()) ir->size = {rects[i].w - 10, rects[i].h - 10};
    // The hot key and the cost strip shrink with the slot, so a small slot's cost stays inside
    // it instead of running over its neighbours.
    const float scale = rects[i].w / kSlotPixels;
    if (plat::Entity* key = c->child(1))
      if (auto* t = key->Get<plat::UiText>()) t->font_size = std::max(kMinSlotKeyFont, std::round(kSlotKeyFont * scale));
    if (plat::Entity* cost = c->child(2)) {
      if (auto* cr = cost->Get<plat::UiRect>()) cr->size = {rects[i].w, std::round(kSlotCostHeight * scale)};
      if (auto* t = cost->Get<plat::UiText>()) t->font_size = std::max(kMinSlotCostFont, std::round(kSlotCostFont * scale));
    }
    ++i;
  }
}

int slot_count(const plat::Entity* panel) {
  int n = 0;
  if (panel)
    for (const plat::Entity* c : panel->children()) n += (c->Get<plat::UiRect>() && !c->destroying()) ? 1 : 0;
  return n;
}

}  // namespace

void Slot_Layout::LateUpdate() {
  UI_Hero* ui = UI_Hero::In();
  const auto* canvas = entity().Get<plat::UiCanvas>();
  if (!ui || !canvas) return;
  const plat::Vec2 window = canvas->pixels;
  plat::Entity* heroes = ui->panel_hero.get();
  plat::Entity* homes = ui->panel_home.get();
  const SlotArea area =
      FreeSlotArea(window, control_rect(world(), "Move", window), control_rect(world(), "Atk", window));
  const auto groups = LayOutSlotGroups(area, {slot_count(heroes), slot_count(homes)});
  if (heroes) place(*heroes, groups[0], window);
  if (homes) place(*homes, groups[1], window);
}

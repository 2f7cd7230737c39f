#include "panels/Slot_Layout.h"

#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/input.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>
#include <string>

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
  // Never over the commander at the window's middle; one line of the smallest slots at least.
  a.max_height = std::max(kMinSlot,
                          std::min(window.y * kMaxHeightShare, a.bottom - (window.y * 0.5f + kCommanderClear)));
  // A control takes fingers a rim beyond what it draws: the slots keep clear of that too.
  const auto rim = [](const plat::UiPixelRect& r) { return plat::TouchControls::kMargin * std::min(r.w, r.h); };
  if (stick) a.left = std::max(a.left, stick->x + stick->w + rim(*stick) + kSlotMargin);
  if (button) a.right = std::min(a.right, button->x - rim(*button) - kSlotMargin);
  if (a.right < a.left + kMinSlot) a.right = a.left + kMinSlot;
  return a;
}

std::vector<std::vector<plat::UiPixelRect>> LayOutSlotGroups(const SlotArea& area, const std::vector<int>& counts,
                                                             int page, SlotPages* paging) {
  const float width = area.right - area.left;
  // The largest side, in whole pixels, whose lines fit the height; kMinSlot when none does.
  float slot = kSlotPixels;
  while (slot > kMinSlot) {
    const int lines = lines_for(counts, per_line(width, slot));
    if (static_cast<float>(lines) * (slot + kSlotGap) - kSlotGap <= area.max_height) break;
    slot -= 1;
  }
  const int n = per_line(width, slot);
  // Lines for each group; the first (recruit) group pages when they are too many for the height.
  SlotPages pg;
  std::vector<int> group_lines;
  for (int c : counts) group_lines.push_back((std::max(c, 0) + n - 1) / n);
  const int fit = std::max(1, static_cast<int>(std::floor((area.max_height + kSlotGap) / (slot + kSlotGap))));
  const int total = lines_for(counts, n);
  if (!counts.empty() && total > fit) {
    const int first_lines = std::max(1, std::min(group_lines[0], fit - (total - group_lines[0])));
    const int places = first_lines * n;
    if (places >= 2 && counts[0] > places) {
      group_lines[0] = first_lines;
      pg.per_page = places - 1;  // the last place holds the page button
      pg.pages = (counts[0] + pg.per_page - 1) / pg.per_page;
      pg.page = ((page % pg.pages) + pg.pages) % pg.pages;
    }
  }
  std::vector<std::vector<plat::UiPixelRect>> out;
  float line_top = area.bottom - slot;  // the lowest line first, groups rising above it
  auto place_at = [&](int place, int lines, int cols) {
    const int line = place / cols, col = place % cols;
    // A group's first line is its top line, so its slots read left to right, top to bottom.
    const float y = line_top - static_cast<float>(lines - 1 - line) * (slot + kSlotGap);
    return plat::UiPixelRect{area.left + static_cast<float>(col) * (slot + kSlotGap), y, slot, slot};
  };
  for (std::size_t g = 0; g < counts.size(); ++g) {
    const int c = counts[g], lines = group_lines[g];
    std::vector<plat::UiPixelRect> group;
    const bool paged = g == 0 && pg.pages > 1;
    // A group on several lines shares its slots out evenly (7 on two lines of 6: 4 and 3), so no
    // slot is left alone on a line of its own.
    const int cols = paged || lines <= 1 ? n : (c + lines - 1) / lines;
    if (paged) pg.more = place_at(lines * n - 1, lines, n);
    for (int i = 0; i < c; ++i) {
      if (!paged) {
        group.push_back(place_at(i, lines, cols));
      } else if (i / pg.per_page == pg.page) {
        group.push_back(place_at(i % pg.per_page, lines, n));
      } else {
        group.push_back({pg.more.x, pg.more.y, 0, 0});
      }
    }
    line_top -= static_cast<float>(lines) * (slot + kSlotGap);
    out.push_back(std::move(group));
  }
  if (paging) *paging = pg;
  return out;
}

namespace {

std::optional<plat::UiPixelRect> control_rect(plat::World& w, const char* name, plat::Vec2 window) {
  plat::Entity* controls = w.FindWithTag(tag::kUIControlPlayer);
  if (!controls) return std::nullopt;
  for (plat::Entity* e : controls->children())
    if (e->name == name && e->active_in_hierarchy() && e->Get<plat::UiRect>()) return plat::UiScreenRect(*e, window);
  return std::nullopt;
}

// Places a panel's slots at window rectangles: the panel covers their bounding box, each slot sits
// in it, its picture (child 0) a little inside the slot; `pages`: the panel whose slots page.
void place(plat::Entity& panel, const std::vector<plat::UiPixelRect>& rects, plat::Vec2 window, bool pages) {
  auto* pr = panel.Get<plat::UiRect>();
  if (!pr) return;
  plat::UiPixelRect box{0, window.y, 0, 0};
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& r : rects) {
    if (r.w <= 0) continue;  // on another page
    x0 = any ? std::min(x0, r.x) : r.x;
    y0 = any ? std::min(y0, r.y) : r.y;
    x1 = any ? std::max(x1, r.x + r.w) : r.x + r.w;
    y1 = any ? std::max(y1, r.y + r.h) : r.y + r.h;
    any = true;
  }
  if (any) box = {x0, y0, x1 - x0, y1 - y0};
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
    // A recruit slot on another page draws nothing and takes no pointer; its hot key still works.
    // (Build slots never page: their button stays off, their pointer-down starts the ghost.)
    const bool shown = rects[i].w > 0;
    if (pages) {
      if (auto* b = c->Get<plat::UiButton>(); b && b->enabled() != shown) b->set_enabled(shown);
      if (auto* face = c->Get<plat::UiImage>(); face && face->enabled() != shown) face->set_enabled(shown);
      for (plat::Entity* part : c->children()) {
        if (auto* img = part->Get<plat::UiImage>(); img && img->enabled() != shown) img->set_enabled(shown);
        if (auto* t = part->Get<plat::UiText>(); t && t->enabled() != shown) t->set_enabled(shown);
      }
    }
    if (!shown) {
      ++i;
      continue;
    }
    if (plat::Entity* icon = c->child(0))
      if (auto* ir = icon->Get<plat::UiRect>()) ir->size = {rects[i].w - 10, rects[i].h - 10};
    // The hot key and the cost strip shrink with the slot, so a small slot's cost stays inside
    // it instead of running over its neighbours.
    const float scale = rects[i].w / kSlotPixels;
    if (plat::Entity* key = c->child(1))
      if (auto* t = key->Get<plat::UiText>())
        t->font_size = std::max(kMinSlotKeyFont, std::round(kSlotKeyFont * scale));
    if (plat::Entity* cost = c->child(2)) {
      const float font = std::max(kMinSlotCostFont, std::round(kSlotCostFont * scale));
      // The strip holds two lines of the cost at least, however small the slot.
      const float strip = std::max(std::round(kSlotCostHeight * scale), 2 * font + 4);
      if (auto* cr = cost->Get<plat::UiRect>()) cr->size = {rects[i].w, strip};
      if (auto* t = cost->Get<plat::UiText>()) {
        t->font_size = font;
        // A narrow slot's line of two costs runs without its space ("120F100W"): the letters keep
        // the amounts apart, and the line fits the slot instead of wrapping out of its strip.
        if (const auto* slot = c->Get<SlotHero>(); slot && !slot->cost_text.empty()) {
          std::string cost_line = slot->cost_text;
          if (rects[i].w < kNarrowSlot) std::erase(cost_line, ' ');
          t->text = cost_line;
        }
      }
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
  UI_Hero* ui = Match_Context::Of(world()).hero_panels;
  const auto* canvas = entity().Get<plat::UiCanvas>();
  if (!ui || !canvas) return;
  const plat::Vec2 window = canvas->pixels;
  plat::Entity* heroes = ui->panel_hero.get();
  plat::Entity* homes = ui->panel_home.get();
  const SlotArea area = FreeSlotArea(window, control_rect(world(), "Move", window),
                                     control_rect(world(), "Atk", window));
  SlotPages pages;
  const auto groups = LayOutSlotGroups(area, {slot_count(heroes), slot_count(homes)}, page, &pages);
  page = pages.page;
  if (heroes) place(*heroes, groups[0], window, true);
  if (homes) place(*homes, groups[1], window, false);
  if (plat::Entity* button = more.get()) {
    const bool paged = pages.pages > 1;
    if (button->active_self() != paged) button->SetActive(paged);
    if (paged) {
      if (auto* r = button->Get<plat::UiRect>()) {
        r->anchor = {0, 0};
        r->pivot = {0, 0};
        r->offset = {pages.more.x, pages.more.y};
        r->size = {pages.more.w, pages.more.h};
      }
      if (auto* b = button->Get<plat::UiButton>())
        b->label = std::to_string(pages.page + 1) + "/" + std::to_string(pages.pages) + " >";
    }
  }
}

void Slot_Layout::NextPage() { ++page; }

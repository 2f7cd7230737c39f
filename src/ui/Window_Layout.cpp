/*
 * Checks the canvas size in each late pass and runs the layout callback only when it differs.
 */
#include "ui/Window_Layout.h"

void Window_Layout::LateUpdate() {
  const auto* canvas = entity().Get<plat::UiCanvas>();
  // Returning before the size is stored lets a callback assigned later still run.
  if (!canvas || !lay_out) return;
  const plat::Vec2 window = canvas->pixels;
  if (window.x == laid_out_for_.x && window.y == laid_out_for_.y) return;
  laid_out_for_ = window;
  lay_out(window);
}

void Place(plat::Entity& e, plat::Vec2 anchor, plat::Vec2 pivot, plat::Vec2 offset, plat::Vec2 size) {
  auto* r = e.Get<plat::UiRect>();
  if (!r) r = e.Add<plat::UiRect>();
  r->anchor = anchor;
  r->pivot = pivot;
  r->offset = offset;
  r->size = size;
}

/*
 * Turns widget placement into window pixels by recursing up to the root and placing each rectangle
 * in the one above, and keeps a slider's value inside its limits.
 */
#include "platform/gfx/widgets.h"

#include <algorithm>

namespace plat {

void UiSlider::set_max_value(float m) {
  max_value = m;
  // std::clamp needs the lower bound first, so the limits are sorted in case they are reversed.
  value = std::clamp(value, std::min(min_value, max_value), std::max(min_value, max_value));
}

void UiSlider::set_value(float v) {
  value = std::clamp(v, std::min(min_value, max_value), std::max(min_value, max_value));
}

UiPixelRect UiPlace(const Entity& e, const UiPixelRect& parent) {
  const auto* r = e.Get<UiRect>();
  if (!r) return parent;
  // With parent.w 800, anchor and pivot 0.5 and width 100, x is 400 - 50 = 350.
  return {parent.x + r->anchor.x * parent.w + r->offset.x - r->pivot.x * r->size.x,
          parent.y + r->anchor.y * parent.h + r->offset.y - r->pivot.y * r->size.y, r->size.x, r->size.y};
}

UiPixelRect UiScreenRect(const Entity& e, Vec2 window) {
  const UiPixelRect parent = e.parent() ? UiScreenRect(*e.parent(), window) : UiPixelRect{0, 0, window.x, window.y};
  return UiPlace(e, parent);
}

float UiSlider::normalized() const {
  const float range = max_value - min_value;
  if (range <= 0) return 0;
  return std::clamp((value - min_value) / range, 0.f, 1.f);
}

}  // namespace plat

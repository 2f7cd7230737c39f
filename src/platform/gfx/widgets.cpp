#include "platform/gfx/widgets.h"

#include <algorithm>

namespace plat {

void UiSlider::set_max_value(float m) {
  max_value = m;
  value = std::clamp(value, std::min(min_value, max_value), std::max(min_value, max_value));
}

void UiSlider::set_value(float v) {
  value = std::clamp(v, std::min(min_value, max_value), std::max(min_value, max_value));
}

float UiSlider::normalized() const {
  const float range = max_value - min_value;
  if (range <= 0) return 0;
  return std::clamp((value - min_value) / range, 0.f, 1.f);
}

}  // namespace plat

/*
 * Keeps refs to the entities a circle query last found and passed by the filter; the queries read
 * that list and skip entities destroyed since.
 */
#include "platform/sensor.h"

#include "platform/world.h"

namespace plat {

void Sensor::Pulse() {
  detected_.clear();
  last_refresh_ = world().fixed_time();
  for (Entity* e : world().OverlapCircle(entity().position().xy(), radius, layers, &entity()))
    if (!filter || filter(*e)) detected_.push_back(e->ref());
}

std::vector<Entity*> Sensor::detected() const {
  std::vector<Entity*> out;
  out.reserve(detected_.size());
  for (const auto& r : detected_)
    if (Entity* e = r.get(); e && !e->destroying()) out.push_back(e);
  return out;
}

Entity* Sensor::Nearest(Vec2 point) const {
  Entity* best = nullptr;
  float best_d2 = 0;
  for (const auto& r : detected_) {
    Entity* e = r.get();
    if (!e || e->destroying()) continue;
    const Vec2 d = e->position().xy() - point;
    const float d2 = d.x * d.x + d.y * d.y;
    if (!best || d2 < best_d2) {
      best = e;
      best_d2 = d2;
    }
  }
  return best;
}

void Sensor::FixedUpdate() {
  // The 1e-6 lets a refresh run when float rounding leaves the elapsed time a hair short of the
  // period. last_refresh_ starts far in the past, so the first step refreshes at once.
  if (refresh_period > 0 && world().fixed_time() - last_refresh_ >= refresh_period - 1e-6f) {
    Pulse();
    last_refresh_ = world().fixed_time();
  }
}

}  // namespace plat

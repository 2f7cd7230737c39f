// The sensor facility: an area around an entity and the entities detected in it.
//
// The list is refreshed by Pulse() (at once), and every refresh_period seconds when that is above 0.
// Between refreshes it is what the last refresh saw; an entity destroyed since then reads as absent.
#pragma once
#include "platform/entity.h"
#include "platform/physics.h"

#include <functional>
#include <vector>

namespace plat {

class Sensor final : public Behaviour {
 public:
  float radius = 10;  // world units
  LayerMask layers = ~LayerMask{0};
  float refresh_period = 0;  // seconds; 0 = only on Pulse()
  // Only entities for which this returns true are detected (e.g. "carries a network object").
  std::function<bool(const Entity&)> filter;

  void Pulse();
  // Live entities seen by the last refresh.
  std::vector<Entity*> detected() const;
  // The detected entity nearest to a point, or nullptr.
  Entity* Nearest(Vec2 point) const;

  void FixedUpdate() override;

 private:
  std::vector<Ref<Entity>> detected_;
  float last_refresh_ = -1e9f;
};

}  // namespace plat

/*
 * Eases its entity toward a target while keeping the gap the two had when Start ran.
 */
#include "ui/FollowTarget.h"

#include "model/match_context.h"
#include "platform/world.h"

#include <algorithm>

void FollowTarget::Start() {
  Match_Context::Of(world()).follow = this;
  if (plat::Entity* t = target.get()) offset = entity().position() - t->position();
}

void FollowTarget::FixedUpdate() {
  plat::Entity* t = target.get();
  if (!t || t->destroying()) return;
  const plat::Vec3 own = entity().position();
  plat::Vec3 goal = t->position() + offset;
  goal.z = own.z;  // the camera's depth never changes
  // With smoothTime 0.15 and a 0.02 s step, f is 0.003: a 10-unit gap closes by 0.03. The clamp
  // prevents overshoot.
  const float f = std::clamp(smoothTime * world().delta_time(), 0.f, 1.f);
  entity().set_position(own + (goal - own) * f);
}

void FollowTarget::OnDestroy() {
  if (FollowTarget*& in = Match_Context::Of(world()).follow; in == this) in = nullptr;
}

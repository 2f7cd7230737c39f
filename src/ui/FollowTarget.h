// The camera follower: on the main camera's entity, it eases the camera after its target.
#pragma once
#include "platform/entity.h"

class FollowTarget final : public plat::Behaviour {
 public:
  // The world's match context holds it as `follow`: the one follower of the scene, set when it starts.

  plat::Ref<plat::Entity> target;  // the entity followed (the local commander)
  float smoothTime = 0.15f;        // fraction of the remaining gap closed per second of physics
  plat::Vec3 offset{};             // added to the target's position; world units

  void Start() override;
  void FixedUpdate() override;
  void OnDestroy() override;
};

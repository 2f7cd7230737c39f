// A spinning decoration: turns its entity about z at 50 degrees per second.
#pragma once
#include "platform/entity.h"

class Scr_Rot final : public plat::Behaviour {
 public:
  plat::Ref<plat::Entity> tan;  // the entity to spin: its own, taken when it starts

  void Start() override;
  void Update() override;
};

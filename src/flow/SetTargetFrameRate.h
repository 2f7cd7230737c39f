// Fixes the frame rate when its entity starts: vertical sync off, then the target frame rate.
#pragma once
#include "platform/entity.h"

#include <cstdint>

class SetTargetFrameRate final : public plat::Behaviour {
 public:
  std::int32_t targetFrameRate = 30;  // frames per second
  void Start() override;
};

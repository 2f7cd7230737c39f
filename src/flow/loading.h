// The first scene's behaviour: when it starts, the consent screen if the consent question has not
// been answered yet ("result_gdpr" 0 or absent), else the start screen.
#pragma once
#include "platform/entity.h"

class loading final : public plat::Behaviour {
 public:
  void Start() override;
};

// A trap: a building that burns the heroes of other players touching it, 100 hit points per second,
// on the client that owns each hero. A hero whose hp comes to exactly 0 survives the step; below 0
// it is destroyed, with no message and no reward to anybody. The builder's own heroes are unharmed.
#pragma once
#include "platform/network.h"

class ScrTrap final : public plat::NetBehaviour {
 public:
  static constexpr float kBurn = 100;  // hit points per second of contact

  void OnCollisionStay(const plat::Contact& c) override;
};

// The match without a network (a run with no relay): this player's commander is created locally,
// as the match controller would create it on the network (a palette colour, the nickname, a point
// of the arena).
#pragma once
#include "platform/entity.h"

class Local_Commander : public plat::Behaviour {
 public:
  float arena_half = 200;          // world units; the commander starts within the inner half of the arena
  plat::Ref<plat::Entity> player;  // the commander it created

  void Start() override;
};

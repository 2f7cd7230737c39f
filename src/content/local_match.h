// The local path into a match, until the network layer exists: it creates this player's commander
// as the match controller will (a palette colour, the nickname, a point of the arena), and a line of
// text with the commander's resources until the resource display exists.
#pragma once
#include "platform/entity.h"

class Local_Commander : public plat::Behaviour {
 public:
  float arena_half = 200;  // world units; the commander starts within the inner half of the arena
  plat::Ref<plat::Entity> player;  // the commander it created

  void Start() override;
};

// Shows the local commander's food, wood, stone, gold, health, hero limit and score.
class Resource_Line : public plat::Behaviour {
 public:
  void LateUpdate() override;
};

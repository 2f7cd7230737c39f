// A projectile: a local, non-networked entity that every client creates for itself when a shooter's
// SAMM message arrives, and that flies in a straight line along its own +x axis. What it hits
// decides what happens (own commanders, heroes and buildings let it pass); unspent, it is gone 5 s
// after it started.
#pragma once
#include "platform/entity.h"

class ScrAmm final : public plat::Behaviour {
 public:
  static constexpr float kLifetime = 5;  // seconds

  float atk = 0;                       // damage it does to what it hits
  plat::Ref<plat::Entity> player_ref;  // the shooter's commander

  void Awake() override;
  void Start() override;
  // Destroys the projectile locally.
  void Del();
};

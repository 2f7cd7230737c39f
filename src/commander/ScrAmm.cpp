/*
 * Expires a projectile through a delayed call to its registered method.
 */
#include "commander/ScrAmm.h"

#include "platform/world.h"

void ScrAmm::Awake() {
  Method("Del", [this] { Del(); });
}

void ScrAmm::Start() { Invoke("Del", kLifetime); }

void ScrAmm::Del() { world().Destroy(&entity()); }

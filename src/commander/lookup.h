// The network object of an entity on the per-step paths (target locks), where
// Entity::Get<NetworkObject> would try every component of the entity in turn.
#pragma once
#include "platform/entity.h"
#include "platform/network.h"

namespace commander {

// The entity's network object, as Entity::Get<NetworkObject> finds it. A networked behaviour of
// the entity keeps the one it found (components stay with their entity until it goes, and a later
// one comes after it), so it is asked first.
inline plat::NetworkObject* NetworkObjectOf(const plat::Entity& e) {
  if (const auto* nb = e.Get<plat::NetBehaviour>())
    if (plat::NetworkObject* n = nb->network_object()) return n;
  return e.Get<plat::NetworkObject>();
}

}  // namespace commander

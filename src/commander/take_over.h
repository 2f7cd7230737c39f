// The hand-over of a transferable entity (a monster, a resource node, a building) to the player
// whose hero touches it. The client that controls the entity decides it, never the taker alone:
// the relay takes a transfer only from the controller, so no client takes an entity by naming
// itself, and every client sees ownership change in the relay's one order.
//
// Others' heroes are kinematic copies, and kinematic bodies meet static ones on no client, so
// only the toucher's own client sees its hero touch a node or a building. That client asks with
// the message "Take" [hero network id]; the controller's client checks that the sender owns that
// hero and that the hero stands within reach of the entity on its own copy, then hands it over.
//
//   Take_Over take;                       // a member of the entity's behaviour
//   take.Register(*this, &dead);          // in its constructor: the "Take" handler
//   take.Ask(*this, hero);                // the toucher's client, while its hero's contact lasts
//   Take_Over::HandOver(*this, player);   // a controller that sees the touch itself (monsters)
#pragma once
#include "guard/throttled_log.h"
#include "platform/network.h"

class Take_Over {
 public:
  static constexpr float kAskPeriod = 0.5f;    // seconds between two asks of one client for one entity
  static constexpr float kReachSlack = 8;      // world units: a hero's copy trails its owner's by up to this
  static constexpr float kAsksPerSecond = 20;  // what one sender's asks may cost a client, over all entities

  // Registers the "Take" handler on `self`. While *gone (when given) is true the entity is on its
  // way out and is handed to nobody.
  void Register(plat::NetBehaviour& self, const bool* gone = nullptr);
  // On the toucher's client: asks the controller to hand `self`'s entity to the owner of `hero`,
  // a hero this client owns. Nothing when this client controls the entity already, or asked less
  // than kAskPeriod ago.
  void Ask(plat::NetBehaviour& self, const plat::Entity& hero);
  // On the controller's client: hands the entity to `player` at once. False when this client does
  // not control it, the entity is not networked, or `player` owns it already.
  static bool HandOver(plat::NetBehaviour& self, plat::net::PlayerNumber player);
  // World units between the centres of the entity and a hero that touches it: both colliders' reach.
  static float Reach(const plat::Entity& entity, const plat::Entity& hero);

 private:
  void on_take(plat::NetBehaviour& self, plat::net::NetId hero_id, plat::net::PlayerNumber sender);

  const bool* gone_ = nullptr;
  float asked_at_ = -1;  // game time of the last ask, seconds
  Throttled_Log refused_{1};
};

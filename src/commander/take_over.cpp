/*
 * Passes ownership of an entity from its controller to another player by an ask and an answer.
 * Register puts the handler on the behaviour, so it must run before an ask can be answered there.
 * Ask sends the hero's network id to all clients, and on_take lets the controller alone go on to
 * test that hero, its owner and its distance before it calls HandOver. HandOver makes its own
 * ownership checks, so a controller can also call it directly.
 */
#include "commander/take_over.h"

#include "commander/Hero_Status.h"

#include "model/contract.h"
#include "platform/physics.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The farthest a solid collider of `e` reaches from its centre, world units.
float extent(const plat::Entity& e) {
  float r = 0;
  for (const auto& comp : e.components())
    if (const auto* c = plat::component_cast<plat::Collider>(comp.get()); c && !c->is_trigger()) {
      const plat::Vec2 o = c->offset();
      // A box counts its half diagonal, which covers a corner at any rotation: 6 by 8 gives 0.5 *
      // sqrt(36 + 64) = 5. An offset of (3, 4) then adds 5, for a reach of 10.
      const float own = c->shape() == plat::Collider::Shape::circle
                            ? c->radius()
                            : 0.5f * std::sqrt(c->size().x * c->size().x + c->size().y * c->size().y);
      r = std::max(r, own + std::sqrt(o.x * o.x + o.y * o.y));
    }
  return r;
}

}  // namespace

void Take_Over::Register(plat::NetBehaviour& self, const bool* gone) {
  // The pointer is kept, not the value, so on_take reads the flag as it stands when an ask
  // arrives; the flag must live as long as the handler.
  gone_ = gone;
  plat::NetBehaviour::RpcRules rules;
  rules.per_sender = kAsksPerSecond;
  self.Rpc("Take", {plat::net::Value::Kind::Int}, rules,
           [this, &self](const plat::net::ValueList& a, const plat::NetBehaviour::Message& m) {
             on_take(self, a[0].as_int(), m.sender);
           });
}

float Take_Over::Reach(const plat::Entity& entity, const plat::Entity& hero) {
  return extent(entity) + extent(hero) + kReachSlack;
}

void Take_Over::Ask(plat::NetBehaviour& self, const plat::Entity& hero) {
  plat::NetworkObject* own = self.network_object();
  const auto* theirs = hero.GetInParent<plat::NetworkObject>();
  if (!own || !own->network() || !theirs || !theirs->network() || own->is_mine()) return;
  const float now = self.world().time();
  // The initial -1 means no ask yet. After an ask at 10.0, one at 10.3 is dropped and one at 10.5
  // goes out; a clock that reads less than asked_at_ does not block asking.
  if (asked_at_ >= 0 && now >= asked_at_ && now - asked_at_ < kAskPeriod) return;
  asked_at_ = now;
  self.SendRpc("Take", plat::net::Target::All, {plat::net::Value(std::int32_t{theirs->id})});
}

bool Take_Over::HandOver(plat::NetBehaviour& self, plat::net::PlayerNumber player) {
  plat::NetworkObject* own = self.network_object();
  if (!own || !own->network() || !own->is_mine() || player == plat::net::kRoom || player == own->owner()) return false;
  return own->network()->client().transfer(own->id, player);
}

void Take_Over::on_take(plat::NetBehaviour& self, plat::net::NetId hero_id, plat::net::PlayerNumber sender) {
  plat::NetworkObject* own = self.network_object();
  // Every client hears the ask; the controller alone answers it.
  if (!own || !own->network() || !own->is_mine() || sender == own->owner() || (gone_ && *gone_)) return;
  const auto refuse = [&](const std::string& why) {
    // An honest ask refused here trails the hero's copy: it is asked again while the touch lasts.
    refused_.info(self.world().time(), "Take of " + self.entity().name + " (id " + std::to_string(own->id) +
                                           ") from player " + std::to_string(sender) + ": " + why + "; refused");
  };
  const plat::Entity* hero = own->network()->Find(hero_id);
  const plat::NetworkObject* hn = hero ? hero->Get<plat::NetworkObject>() : nullptr;
  // A hero far from this client's camera sleeps, but its commander still places it: its position
  // stands. An inert (forged) hero has no commander.
  const Hero_Status* hs = hero ? hero->Get<Hero_Status>() : nullptr;
  if (!hero || !hn || hero->tag != tag::kHero || !hs || !hs->player_ref.get() || hs->dead)
    return refuse("hero " + std::to_string(hero_id) + " is no hero in play here");
  if (hn->owner() != sender) return refuse("hero " + std::to_string(hero_id) + " is not the sender's");
  const plat::Vec3 d = hero->position() - self.entity().position();
  const float dist = std::sqrt(d.x * d.x + d.y * d.y);
  // Written as a negated <= so that a NaN distance is refused too, which a plain > would let
  // through.
  if (!(dist <= Reach(self.entity(), *hero)))
    return refuse("hero " + std::to_string(hero_id) + " stands " + std::to_string(dist) + " units away");
  HandOver(self, sender);
}

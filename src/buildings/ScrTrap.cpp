/*
 * Each contact passes a chain of early returns, so only the client that decides the hero's health
 * reaches the burn, the bar and the removal.
 */
#include "buildings/ScrTrap.h"

#include "buildings/Home_Status.h"
#include "commander/Hero_Status.h"
#include "model/contract.h"
#include "platform/world.h"

void ScrTrap::OnCollisionStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kHero || other->destroying()) return;
  Hero_Status* h = other->Get<Hero_Status>();
  const Home_Status* home = entity().Get<Home_Status>();
  if (!h || h->dead) return;
  const plat::Entity* theirs = h->player_ref.get();
  // Without a Home_Status there is no side to compare, so no hero is spared here.
  if (home && theirs == home->player_ref.get()) return;  // the builder's own heroes
  const plat::NetworkObject* n = other->Get<plat::NetworkObject>();
  if (n && n->network() && !n->is_mine()) return;  // the hero's owner decides its health
  // A step of 0.02 s costs 2 hit points.
  h->hero_hp -= kBurn * world().delta_time();
  if (ScrCanvasObj* bar = h->scr_canvasobj.get()) {
    bar->showDelay(1);
    bar->setHP(h->hero_hp, h->hero_hpmax);
  }
  if (!(h->hero_hp < 0)) return;
  // Later contacts now return early instead of destroying the hero again.
  h->dead = true;
  if (n && n->network())
    n->network()->Destroy(other);
  else
    world().Destroy(other);
}

// A resource node: a room entity placed by the world spawner that commanders and heroes drain by
// touching it and projectiles by hitting it. What is drained goes to the harvesting commander as
// food, wood or stone, by the node's tag ("Food", "Wood", "Ston"; any other tag yields nothing and
// loses nothing). When `hp` falls below 0 on the copy of the client that controls the node, that
// client marks it dead, switches its collider off and sends `Del` to every copy via the server; its
// copy destroys the node on every client when `Del` comes back (a `Del` from any other client is
// dropped). Each client pays its copy of the harvesting commander +10 score and +10 gold the first
// time its copy runs dry.
//
// Three harvest paths, each followed by the bar refresh and the run-out test:
//   A  a projectile ("Amm") with a shooter commander begins to overlap it: on every client, the
//      shooter gains 1 and the node loses 2; the projectile is destroyed locally
//   B  a solid contact begins: a "Hero" of this client asks the controller for the node (Take_Over),
//      which hands it to the hero's player; the commander on the other body, or up its parents,
//      is the harvester
//   C  each physics step of a persisting contact with a "Hero" or a "Player" body, only on the
//      client owning that body: the harvester gains dt and the node loses 2 × dt (dt: seconds)
//
// The owner streams `hp` (32-bit float) when it changes; remote copies take it
// and show it on the bar. A value that is not a finite number is ignored with a throttled log line.
#pragma once
#include "commander/take_over.h"
#include "guard/throttled_log.h"
#include "platform/entity.h"
#include "platform/network.h"
#include "ui/ScrCanvasObj.h"

#include <string_view>

class Player_Control;

class Wood_Status final : public plat::NetBehaviour {
 public:
  static constexpr float kHitDrain = 2;    // amount a projectile hit takes
  static constexpr float kHitGain = 1;     // and gives its shooter
  static constexpr float kTouchDrain = 2;  // per second of contact
  static constexpr float kTouchGain = 1;   // per second of contact
  static constexpr int kRunOutScore = 10, kRunOutGold = 10;
  static constexpr float kBarFirstShow = 0.1f, kBarShow = 5;  // seconds

  float hp = 0;     // the amount left; its template value is the capacity
  float hpmax = 0;  // full health: the template's, or hp when the node starts without one
  plat::Ref<ScrCanvasObj> scr_canvasobj;
  bool dead = false;  // the controller's copy has run out (Del sent)

  Wood_Status();
  void Start() override;
  void OnTriggerEnter(const plat::Contact& c) override;
  void OnCollisionEnter(const plat::Contact& c) override;
  void OnCollisionStay(const plat::Contact& c) override;

  // The handler of `Del`: the owning client destroys the node on every client, once.
  void Del();

  bool Streams() const override { return true; }
  // `hp` changes only with a harvest, and reading it again only sets the bar to it again.
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  // The commander field that this node's tag feeds, or nullptr for a tag that yields nothing.
  static float* resource_of(Player_Control& c, std::string_view tag);
  static bool yields(std::string_view tag);

 private:
  // If the node's tag yields anything: the harvester (when there is one) gains `gain` of its
  // resource and the node loses `drain`.
  void harvest(Player_Control* c, float gain, float drain);
  void bar_refresh();
  void run_out_test(Player_Control* c);

  bool destroy_asked_ = false;  // the owner's networked destroy has been asked for
  bool bonus_paid_ = false;     // this copy has paid its run-out bonus
  Take_Over take_;
  Throttled_Log refused_stream_;
};

// A building: a networked entity that a player places (CreHome) or that its rebuild rule makes.
// By its `homeName` it pays its builder's client 30 of a resource every 4 s ("Fram", "Wood",
// "Ston", "Gold") or raises that client's hero limit by sitting under "HomeMe" ("Home"); every
// building takes damage from other players' projectiles and heroes, passes to the player whose
// hero touches it, and goes when `hp` falls below 0, announced with the message `Del`.
//
// Created with instantiation data [commander network id]. Data that names no commander on this
// client (or is not one integer) gives a building without an owner's name or colour that still
// stands, takes damage and can be destroyed.
//
// Only the client that owns the building applies damage and destroys it; income, the tower's
// schedules and the hero limit stay with the client that owned it when it was created.
//
// A hero's touch hands the building to the hero's player: the toucher's client asks, the owner's
// client checks the touch and hands it over (Take_Over), so ownership changes in the relay's one
// order on every client. A `Del` counts only from the building's owner at that point of the order,
// the one player who could have brought `hp` below 0 there; any other `Del` is a forgery: it is
// dropped on every client with a throttled log line naming the sender. A building created under
// another player's commander is refused on every client: switched off, counted by nobody.
#pragma once
#include "commander/take_over.h"
#include "guard/throttled_log.h"
#include "model/scr_type.h"
#include "platform/gfx/widgets.h"
#include "platform/network.h"

#include <cstdint>
#include <string>
#include <vector>

class Player_Control;

class Home_Status final : public plat::NetBehaviour {
 public:
  static constexpr float kIncome = 30;                         // resource per tick
  static constexpr float kIncomeFirst = 1, kIncomePeriod = 4;  // seconds
  static constexpr float kBarShown = 5;                        // seconds the bar shows after a hit
  static constexpr float kRecount = 1;                         // seconds before the hero limit is recomputed
  static constexpr int kRebuildBelow = 3;                      // a draw 0..9 below this rebuilds: 3 in 10
  static constexpr const char* kBarName = "Canvas";            // the child that holds the bar and the name
  static constexpr int kDelRefusedLogPeriod = 5;               // seconds between refused Dels' log lines

  float hp = 0;                                            // hit points; the template's value at creation
  float hpmax = 0;                                         // full health, the bar's maximum (the template's)
  plat::Ref<plat::UiSlider> slider_hp;                     // child 1 holds the fill graphic
  plat::Ref<plat::UiText> text_name;                       // the builder's name, under the building
  plat::Ref<plat::Entity> player_kill;                     // read by no behaviour
  plat::Ref<plat::Entity> player_ref;                      // the builder's commander, from the instantiation data
  std::string homeName;                                    // selects income, hero limit and rebuild
  std::int32_t homeMax = 0;                                // buildings with this template's tag one player may have
  Scr_Type::homeType hometype = Scr_Type::homeType::none;  // read by no behaviour
  bool dead = false;                                       // this client has destroyed the building

  Home_Status();
  void Awake() override;
  // Resolves the commander from data[0] and runs the creation steps.
  void OnNetworkCreate(const plat::net::ValueList& data) override;
  // The creation steps with the commander resolved (nullptr: none); `mine`: this client owns it.
  void Setup(plat::Entity* commander, bool mine);
  void Start() override;
  void OnCollisionEnter(const plat::Contact& c) override;
  void OnCollisionStay(const plat::Contact& c) override;
  void OnTriggerEnter(const plat::Contact& c) override;

  // State stream: one block, `hp`. A value that is not a finite number is passed over.
  bool Streams() const override { return true; }
  bool StreamsOnChange() const override { return true; }  // hp changes only when hit
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  void InCome();
  void On_UI();
  void Off_UI();
  // The handler of `Del`, on every client, for a `Del` that counts.
  void Del();
  // Whether a `Del` from player `sender` counts here now: the owner's.
  bool TakesDelFrom(plat::net::PlayerNumber sender) const;
  // Owner's side: takes `amount` of hp; below 0 the building is destroyed (once).
  void TakeDamage(float amount);

 private:
  void destruction();
  void show_owner();
  void set_bar_value();

  Throttled_Log refused_stream_;
  Take_Over take_;
};

// The standing buildings (not destroyed here) whose builder is `commander`: the status lines' count.
int CountBuildings(const plat::World& w, const plat::Entity* commander);

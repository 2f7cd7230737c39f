// The world spawner: one entity in the match scene on every client, of which only the master
// client's acts. Once a second it tries to add a resource node and once every two seconds a
// monster, each at a fresh whole-number point in the square (−180, −180)..(179, 179) world units.
// An attempt creates a room entity only while its kind is under its cap (150 nodes counting
// "Wood", "Food" and "Ston" together, 50 "Monster") and the spawner's sensor detects nothing at the
// spot. Every attempt asks afresh whether this client is the master, so after a hand-over the new
// master spawns and every other client stays idle.
//
//   auto* cm = world.Create("Control_Map")->Add<Control_Map>();
//   cm->objWood = {"Wood", "Food", "Ston"};           // node templates, by resource path
//   cm->sensor = cm->entity().GetRef<plat::Sensor>(); // what occupies the probe point
#pragma once
#include "platform/entity.h"
#include "platform/network.h"
#include "platform/sensor.h"

#include <string>
#include <string_view>
#include <vector>

class Control_Map final : public plat::Behaviour {
 public:
  static constexpr int kProbeLow = -180, kProbeHigh = 180;  // world units; draws exclude the upper bound
  static constexpr int kNodeCap = 150;
  static constexpr int kMonsterCap = 50;
  static constexpr int kKindCount = 26;                        // monster kinds 0..25: hero kinds
  static constexpr int kLevelLow = 30, kLevelHigh = 1000;      // levels 30..999
  static constexpr float kFirst = 2;                           // seconds before either first attempt
  static constexpr float kWoodPeriod = 1, kMonsterPeriod = 2;  // seconds

  std::vector<std::string> objWood;  // the node templates' resource paths (their names)
  plat::Ref<plat::Sensor> sensor;    // detects bodies at the spot where the spawner stands

  void Awake() override;
  void Start() override;

  // One attempt to add a resource node / a monster.
  void CreWood();
  void CreMonster();

  // Creates a resource node as a room entity at `at`. Its `hp` changes only when it is harvested,
  // so its stream goes out only on change (the relay keeps the latest for late joiners).
  static plat::Entity* CreateNode(plat::Network& net, std::string_view path, plat::Vec3 at);

  // Live, active entities with this tag on this client, whoever created them.
  int CountTag(std::string_view tag) const;

 private:
  // The network of this world when this client is the master client of a room, else nullptr.
  plat::Network* master_network() const;
  // Draws a fresh point, moves there and pulses the sensor; true when the spot is free.
  void probe();
  bool spot_free() const;
};

// A tower: a building that, once a second, aims at the nearest entity its sensor detects within
// 20 units and has every client fly a projectile there (the message SAMM(angle)). The shots carry
// the builder's commander as their shooter whoever owns the tower by then, so they never harm the
// builder's side. Its schedules belong to the client that owned the building when the tower
// started; the other clients only fly the projectiles the message asks for.
//
// The template carries it switched off: a created building switches it on, a ghost never does.
#pragma once
#include "guard/throttled_log.h"
#include "platform/network.h"
#include "platform/sensor.h"

class ScrTowerGun final : public plat::NetBehaviour {
 public:
  static constexpr float kRange = 20;      // world units: nothing this far or farther is shot
  static constexpr float kShotSpeed = 15;  // world units per second
  static constexpr float kFirst = 3;       // seconds before the first sensor refresh and shot
  static constexpr float kShotPeriod = 1;  // seconds

  plat::TemplateRef objAmm;         // the projectile template
  float atk = 0;                    // damage each projectile carries
  plat::Ref<plat::Sensor> sensor;   // the tower's sensor
  plat::Ref<plat::Entity> lockAtk;  // read by no behaviour
  float sensor_period = 2;          // seconds between sensor refreshes after the first (1..3)

  ScrTowerGun();
  void Awake() override;
  void Start() override;

  void get_Sensor();
  void Shooting();
  // On every client: a local projectile at the tower, turned by angel_move degrees, flying at
  // 15 units per second. An angle that is not a finite number is dropped with a log line.
  void SAMM(float angel_move);

 private:
  Throttled_Log refused_samm_;
};

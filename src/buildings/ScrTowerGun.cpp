#include "buildings/ScrTowerGun.h"

#include "buildings/Home_Status.h"
#include "commander/Hero_Status.h"
#include "commander/ScrAmm.h"
#include "model/contract.h"
#include "platform/log.h"
#include "platform/world.h"

#include <cmath>

namespace {
constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;
}  // namespace

ScrTowerGun::ScrTowerGun() {
  // The tower's schedule stays on its builder's client, also once the building changes hands, so a
  // shot counts only from the builder, at the tower's cadence.
  Rpc(msg::kSAMM.name, msg::kSAMM.kinds(), Hero_Status::ShotRules(kShotPeriod, From::creator),
      [this](const plat::net::ValueList& a, const Message&) { SAMM(a[0].as_float()); });
}

void ScrTowerGun::Awake() {
  Method("get_Sensor", [this] { get_Sensor(); });
  Method("Shooting", [this] { Shooting(); });
}

void ScrTowerGun::Start() {
  if (!IsMine()) return;
  // One refresh schedule per tower: Shooting works on a list at most sensor_period old.
  if (!IsInvoking("get_Sensor")) InvokeRepeating("get_Sensor", kFirst, sensor_period);
  InvokeRepeating("Shooting", kFirst, kShotPeriod);
}

void ScrTowerGun::get_Sensor() {
  if (plat::Sensor* s = sensor.get()) s->Pulse();
}

void ScrTowerGun::Shooting() {
  plat::Sensor* s = sensor.get();
  if (!s) return;
  const plat::Vec3 p = entity().position();
  const plat::Entity* n = s->Nearest(p.xy());
  if (!n) return;
  const plat::Vec3 q = n->position();
  if (!(plat::distance(p, q) < kRange)) return;
  const float a = std::atan2(q.y - p.y, q.x - p.x) * kRadToDeg;
  const plat::NetworkObject* no = network_object();
  if (no && no->network())
    SendRpc(msg::kSAMM.name, plat::net::Target::All, {plat::net::Value(a)});
  else
    SAMM(a);  // a tower outside any room: this client is the only one
}

void ScrTowerGun::SAMM(float angel_move) {
  if (!std::isfinite(angel_move)) {
    refused_samm_.error(world().time(), "SAMM for " + entity().name + ": angle " + std::to_string(angel_move) +
                                            " is not a finite number; dropped");
    return;
  }
  if (objAmm.empty()) return;
  plat::Entity* amm = world().Instantiate(objAmm.path, entity().position(), angel_move);
  if (!amm) return;
  if (auto* s = amm->Get<ScrAmm>()) {
    if (const auto* home = entity().Get<Home_Status>()) s->player_ref = home->player_ref;
    s->atk = atk;
  }
  if (auto* rb = amm->Get<plat::Rigidbody>()) {
    const float r = angel_move * kDegToRad;
    rb->set_velocity({std::cos(r) * kShotSpeed, std::sin(r) * kShotSpeed});
  }
}

/*
 * Two repeating timers add resource nodes and monsters to the match. They run on every client, but
 * each tick asks again whether this client is the master, so spawning follows the role if it
 * moves. A tick moves this entity to a random whole-number spot, pulses the sensor there, and
 * creates something only if the cap leaves room and the sensor lists nothing.
 */
#include "world/Control_Map.h"

#include "model/contract.h"
#include "platform/random.h"
#include "platform/world.h"

void Control_Map::Awake() {
  Method("CreWood", [this] { CreWood(); });
  Method("CreMonster", [this] { CreMonster(); });
}

void Control_Map::Start() {
  InvokeRepeating("CreWood", kFirst, kWoodPeriod);
  InvokeRepeating("CreMonster", kFirst, kMonsterPeriod);
}

plat::Network* Control_Map::master_network() const {
  plat::Network* net = world().network();
  // Null covers both a world without a network and a client that is not the master.
  if (!net) return nullptr;
  return net->client().is_master() ? net : nullptr;
}

int Control_Map::CountTag(std::string_view tag) const {
  int n = 0;
  for (const auto& e : world().entities())
    if (e->tag == tag && e->active_in_hierarchy() && !e->destroying()) ++n;
  return n;
}

void Control_Map::probe() {
  const int x = plat::Random::Range(kProbeLow, kProbeHigh);
  const int y = plat::Random::Range(kProbeLow, kProbeHigh);
  // The entity itself marks the spot: both spawners read its position back, so probe must come
  // before spot_free and the creation.
  entity().set_position({static_cast<float>(x), static_cast<float>(y), 0});
  if (plat::Sensor* s = sensor.get()) s->Pulse();
}

bool Control_Map::spot_free() const {
  const plat::Sensor* s = sensor.get();
  // Without a sensor every spot counts as free.
  return !s || s->detected().empty();
}

plat::Entity* Control_Map::CreateNode(plat::Network& net, std::string_view path, plat::Vec3 at) {
  plat::net::CreateOptions opt;
  opt.room_entity = true;
  opt.stream_on_change = true;
  const plat::net::NetId id = net.client().create(path, at, 0, {}, opt);
  return id == plat::net::kNoId ? nullptr : net.Find(id);
}

void Control_Map::CreWood() {
  plat::Network* net = master_network();
  if (!net) return;
  probe();
  // Wood, food and stone share one cap, so plenty of one kind holds back the others.
  if (CountTag(tag::kWood) + CountTag(tag::kFood) + CountTag(tag::kSton) >= kNodeCap) return;
  if (!spot_free() || objWood.empty()) return;
  // The empty check above guarantees at least one template to pick from.
  const int i = plat::Random::Range(0, static_cast<int>(objWood.size()));
  CreateNode(*net, objWood[static_cast<size_t>(i)], entity().position());
}

void Control_Map::CreMonster() {
  plat::Network* net = master_network();
  if (!net) return;
  probe();
  if (CountTag(tag::kMonster) >= kMonsterCap) return;
  if (!spot_free()) return;
  const int kind = plat::Random::Range(0, kKindCount);
  const int level = plat::Random::Range(kLevelLow, kLevelHigh);
  // Without the monster template in this build every client would log a creation it cannot make.
  if (!world().templates().Has(path::kMonster)) return;
  net->Instantiate(path::kMonster, entity().position(), 0, {plat::net::Value(kind), plat::net::Value(level)}, true);
}

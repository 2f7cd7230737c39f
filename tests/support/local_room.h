// Several clients in one process on the in-process relay, each with its own world and network,
// stepped together with injected time (tests and benchmarks of networked play).
#pragma once
#include "platform/net/local_relay.h"
#include "platform/network.h"

#include <chrono>
#include <initializer_list>

namespace testsupport {

// Every region on the in-process relay (its transports ignore the address).
inline plat::net::RegionMap in_process_regions() {
  plat::net::RegionMap r;
  r.set_all("in-process");
  return r;
}

// One client: its world, its relay client and the network between them.
struct RoomSide {
  RoomSide(plat::net::LocalRelay& relay, plat::Templates& t, plat::Scenes& s) : RoomSide(relay.transports(), t, s) {}
  // A client whose connections come from `transports` (one that refuses some, say).
  RoomSide(plat::net::TransportFactory transports, plat::Templates& t, plat::Scenes& s)
      : world(t, s), client(std::move(transports), in_process_regions()), network(world, client) {
    network.service_each_frame = false;  // step_sides services each client with the injected time
  }
  plat::World world;
  plat::net::Client client;
  plat::Network network;
};

// n steps of dt seconds: each side in turn services its client and runs a frame, then the relay
// delivers what was sent.
template <class Sides>
void step_sides(plat::net::LocalRelay& relay, plat::net::TimePoint& now, const Sides& sides, float dt, int n = 1) {
  for (int i = 0; i < n; ++i) {
    now += std::chrono::duration_cast<plat::net::Clock::duration>(std::chrono::duration<float>(dt));
    relay.set_time(now);
    for (RoomSide* s : sides) {
      s->client.service(now);
      s->world.Frame(dt);
    }
    relay.pump();
  }
}

}  // namespace testsupport

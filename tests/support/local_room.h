// Several clients in one process on the in-process relay, stepped together with injected time
// (tests and benchmarks of networked play).
//
//   RoomSide, step_sides      clients each with its own world and network (the game's side)
//   bots::BotRoom, bots::Bot  bare relay clients that record what they are told, one line per
//                             event, on links whose faults a test switches (the library's side)
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/client.h"
#include "platform/network.h"
#include "tests/support/local_relay.h"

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

// The client library alone: no world, no network bridge.
namespace testsupport::bots {

using namespace plat::net;

// The game's transfer rules, from the file the relay binary reads (assets/relay/rules.json).
inline arena::relay::Rules game_rules() {
  const char* dir = std::getenv("ARENA_ASSETS");
  std::ifstream in(std::string(dir ? dir : "assets") + "/relay/rules.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto rules = arena::relay::Rules::parse(text.str(), &error);
  if (!rules) {
    std::fprintf(stderr, "cannot load the relay rules: %s\n", error.c_str());
    std::abort();
  }
  return *rules;
}

// Faults of one bot's link to the relay, switched on and off by the test.
struct LinkFaults {
  bool drop_inbound = false;   // what the relay sends this bot is lost on the way
  bool drop_outbound = false;  // what this bot sends is lost on the way
};

// A transport that loses messages as its faults say.
class FaultyLink : public Transport {
 public:
  FaultyLink(std::unique_ptr<Transport> inner, std::shared_ptr<const LinkFaults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}
  void send(std::vector<uint8_t> message) override {
    if (!faults_->drop_outbound) inner_->send(std::move(message));
  }
  void poll(std::vector<TransportEvent>& out) override {
    const size_t from = out.size();
    inner_->poll(out);
    if (faults_->drop_inbound)
      out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                               [](const TransportEvent& e) { return e.kind == TransportEvent::Kind::Message; }),
                out.end());
  }
  void close() override { inner_->close(); }
  void abandon() override { inner_->abandon(); }

 private:
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<const LinkFaults> faults_;
};

// A client that records what it is told, one line per event.
class Bot : public Listener {
 public:
  Bot(TransportFactory transports, RegionMap regions) : client(std::move(transports), std::move(regions)) {
    client.set_listener(this);
    client.set_log([](LogLevel, std::string_view) {});
  }

  void on_connected() override { log("connected"); }
  void on_connection_failed(Cause c) override { log(std::string("failed ") + cause_name(c)); }
  void on_disconnected(Cause c) override { log(std::string("disconnected ") + cause_name(c)); }
  void on_joined_lobby() override { log("lobby"); }
  void on_room_list() override { log("rooms"); }
  void on_created_room() override { log("created"); }
  void on_joined_room() override {
    log("joined");
    if (on_joined) on_joined();
  }
  void on_join_failed(std::string_view room, std::string_view reason) override {
    log("join failed " + std::string(room) + " " + std::string(reason));
  }
  void on_left_room() override { log("left"); }
  void on_player_entered(const Player& p) override { log("entered " + std::to_string(p.number)); }
  void on_player_left(const Player& p) override { log("gone " + std::to_string(p.number)); }
  void on_player_away(const Player& p) override { log((p.away ? "away " : "back ") + std::to_string(p.number)); }
  void on_properties_changed(const Player& p, const Properties& changed) override {
    for (const auto& [k, v] : changed) log("prop " + std::to_string(p.number) + " " + k);
  }
  void on_master_changed(PlayerNumber n) override { log("master " + std::to_string(n)); }
  void on_load_scene(std::string_view scene) override { log("load " + std::string(scene)); }
  void on_instantiate(const Entity& e) override { log("new " + e.path + " " + std::to_string(e.id)); }
  void on_destroy(const Entity& e) override { log("destroy " + std::to_string(e.id)); }
  void on_message(const Entity& e, std::string_view name, const ValueList&, PlayerNumber sender) override {
    log("msg " + std::string(name) + " " + std::to_string(e.id) + " from " + std::to_string(sender));
  }
  bool on_write_stream(const Entity& e, ValueList& out) override {
    if (before_write) before_write(e);
    auto it = state.find(e.id);
    if (it == state.end()) return false;
    out = it->second;
    return true;
  }
  void on_read_stream(const Entity& e, const ValueList& values) override {
    read[e.id] = values;
    ++reads;
  }
  void on_owner_changed(const Entity& e, PlayerNumber previous) override {
    log("owner " + std::to_string(e.id) + " " + std::to_string(previous) + ">" + std::to_string(e.owner));
  }
  void on_refused(std::string_view op, std::string_view reason, NetId) override {
    log("refused " + std::string(op) + " " + std::string(reason));
  }

  void log(std::string line) { lines.push_back(std::move(line)); }
  bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  size_t count(const std::string& line) const {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  PlayerNumber me() const { return client.local_player() ? client.local_player()->number : 0; }

  Client client;
  std::vector<std::string> lines;
  std::map<NetId, ValueList> state;  // what this bot streams for entities it controls
  std::map<NetId, ValueList> read;   // what it last read
  int reads = 0;
  std::function<void()> on_joined;
  // Runs as the game's stream writing reaches each entity (the game may create and destroy there).
  std::function<void(const Entity&)> before_write;
  bool paused = false;  // not serviced (application frozen)
  std::shared_ptr<LinkFaults> faults = std::make_shared<LinkFaults>();
};

class BotRoom {
 public:
  explicit BotRoom(arena::relay::Config config = {}) : relay(game_rules(), std::move(config)) { relay.set_time(now); }

  Bot& add() {
    const RegionMap regions = in_process_regions();
    auto faults = std::make_shared<LinkFaults>();
    TransportFactory links = [inner = relay.transports(),
                              faults](std::string_view address) -> std::unique_ptr<Transport> {
      return std::make_unique<FaultyLink>(inner(address), faults);
    };
    bots.push_back(std::make_unique<Bot>(std::move(links), regions));
    bots.back()->faults = faults;
    return *bots.back();
  }
  // One step of `dt`: every bot runs its frame (and sends what is due), then the relay handles what arrived.
  void step(std::chrono::milliseconds dt = std::chrono::milliseconds(100)) {
    now += dt;
    relay.set_time(now);
    for (auto& b : bots)
      if (!b->paused) b->client.service(now);
    relay.pump();
  }
  void settle(int steps = 4) {
    for (int i = 0; i < steps; ++i) step();
  }
  // A bot in `room`, after the others already there saw it arrive.
  Bot& joined(const std::string& room = "eu 1") {
    Bot& b = add();
    b.client.connect("eu", "1.0");
    settle(3);
    b.client.join_or_create(room);
    settle(3);
    return b;
  }

  TimePoint now{std::chrono::seconds(100)};
  LocalRelay relay;
  std::vector<std::unique_ptr<Bot>> bots;
};

}  // namespace testsupport::bots

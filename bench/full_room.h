// A room of several clients in one process, as the benchmarks play it: `players` commanders in
// pairs 8 units apart (so every pair fights), each with `heroes` heroes locked on their rivals and
// attacking what its sensor sees, and the world the master's spawner keeps: `nodes` resource
// nodes and `monsters` monsters (only where the "mon01" template is registered) at whole-number
// points of the spawn square. Built 3 s into the fight; each step is one 0.02 s frame of every
// client, in turn, then the relay's delivery.
#pragma once
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "tests/support/local_room.h"
#include "world/Control_Map.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {
using namespace plat;

// Buildings standing around each commander: BENCH_BUILDINGS=N per player (default 10), the kinds
// in turn, towers and traps among them, 14 units out.
inline int buildings_per_player() {
  const char* v = std::getenv("BENCH_BUILDINGS");
  return v ? std::max(0, std::atoi(v)) : 10;
}

inline void place_buildings(Network& net, Entity& commander, int n) {
  static const char* const kinds[] = {"Home/Tower", "Home/Fram", "Home/Wood", "Home/Trap",
                                      "Home/Ston",  "Home/Gold", "Home/Home"};
  const Vec3 c = commander.position();
  const int id = commander.Get<NetworkObject>()->id;
  for (int k = 0; k < n; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
    net.Instantiate(kinds[k % 7], {c.x + 14 * std::cos(a), c.y + 14 * std::sin(a), 0}, 0, {net::Value(id)});
  }
}

class Room {
 public:
  using Side = testsupport::RoomSide;
  static constexpr float kFrame = World::kFixedStep;  // one physics step per frame

  Room(int players, int heroes, int nodes, int monsters) : players_(players), heroes_(heroes) {
    set_log_console(false);
    Random::Seed(7);
    RegisterContent(templates_, scenes_);
    for (int i = 0; i < players; ++i) sides_.push_back(std::make_unique<Side>(relay_, templates_, scenes_));
    for (auto& s : sides_) s->client.connect(region::kEu, Match_Context::Of(s->world).Catalogue()->verNet);
    step(6);
    for (auto& s : sides_) {
      s->client.join_or_create("eu 1");
      step(4);
    }
    // Commanders in pairs 8 units apart, so every pair fights; pairs spread over the arena.
    for (int i = 0; i < players; ++i) {
      Side& s = *sides_[static_cast<size_t>(i)];
      const float x = static_cast<float>((i / 2) % 3) * 60.f - 60.f + (i % 2 ? 4.f : -4.f);
      const float y = static_cast<float>(i / 6) * 60.f - 30.f;
      Entity* c = s.network.Instantiate(path::kPlayer, {x, y, 0}, 0, {});
      commanders_.push_back(c ? c->ref() : Ref<Entity>());
    }
    step(10);
    stock_world(nodes, monsters);
    if (const int n = buildings_per_player(); n > 0) {
      for (int i = 0; i < players; ++i) {
        Side& s = *sides_[static_cast<size_t>(i)];
        if (Entity* c = commanders_[static_cast<size_t>(i)].get()) place_buildings(s.network, *c, n);
      }
      step(10);
    }
    for (int i = 0; i < players; ++i) {
      Side& s = *sides_[static_cast<size_t>(i)];
      Entity* c = commanders_[static_cast<size_t>(i)].get();
      if (!c) continue;
      auto* pc = c->Get<Player_Control>();
      pc->heroMax = heroes;
      const int id = c->Get<NetworkObject>()->id;
      for (int k = 0; k < heroes; ++k)
        s.network.Instantiate(path::kHero, {}, 0, {net::Value(id), net::Value((i + k) % 26)});
      s.world.input().SetButton("Atk", true);  // every commander attacks what its sensor sees
    }
    step(150);  // 3 s: heroes reach their rivals, the first volleys are in the air
  }

  // One frame of every client; returns the seconds client 0's own frame took. after_mine runs
  // right after client 0's frame, before the others'.
  double step(int n = 1, const std::function<void()>& after_mine = {}) {
    double mine = 0;
    for (int i = 0; i < n; ++i) {
      ++frames_;
      now_ += std::chrono::milliseconds(20);
      relay_.set_time(now_);
      for (size_t k = 0; k < sides_.size(); ++k) {
        Side& s = *sides_[k];
        const auto t0 = std::chrono::steady_clock::now();
        s.client.service(now_);
        if (s.world.profile)
          s.world.profile->net += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        s.world.Frame(kFrame);
        if (k == 0) {
          mine += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          if (after_mine) after_mine();
        }
      }
      relay_.pump();
    }
    return mine;
  }

  // Room entities as the master's spawner makes them: nodes of the three templates and monsters of
  // random kind and level, at whole-number points of the spawn square, a few each frame.
  void stock_world(int nodes, int monsters) {
    Side& master = *sides_[0];                                               // the first to join
    static const char* kNodePaths[] = {tag::kWood, tag::kFood, tag::kSton};  // paths: the nodes' tags
    if (!templates_.Has(path::kMonster)) monsters = 0;
    for (int i = 0; i < nodes + monsters; ++i) {
      const Vec3 at{static_cast<float>(Random::Range(-180, 180)), static_cast<float>(Random::Range(-180, 180)), 0};
      if (i < nodes)
        Control_Map::CreateNode(master.network, kNodePaths[Random::Range(0, 3)], at);
      else
        master.network.Instantiate(path::kMonster, at, 0,
                                   {net::Value(Random::Range(0, 26)), net::Value(Random::Range(30, 1000))}, true);
      if (i % 20 == 19) step(1);
    }
    step(10);
  }

  World& observer() { return sides_[0]->world; }
  std::map<std::string, int> tags() { return observer().CountTags(); }
  Entity* commander(int i) const { return commanders_[static_cast<size_t>(i)].get(); }
  int players() const { return players_; }
  int heroes() const { return heroes_; }
  // Seconds of play the room has been stepped, and what the relay refused its clients meanwhile.
  double played_seconds() const { return static_cast<double>(frames_) * kFrame; }
  uint64_t relay_refusals() {
    uint64_t n = 0;
    for (uint64_t r : relay_.core().stats().refusals) n += r;
    return n;
  }

 private:
  int players_, heroes_;
  long frames_ = 0;
  Templates templates_;
  Scenes scenes_;
  net::LocalRelay relay_{*arena::relay::Rules::parse(*read_asset_text("relay/rules.json"), nullptr)};
  net::TimePoint now_ = net::Clock::now();
  std::vector<std::unique_ptr<Side>> sides_;
  std::vector<Ref<Entity>> commanders_;
};

}  // namespace bench

// A full room's simulation step as one client runs it: 12 commanders with 50 heroes each (one of
// them this client's, the rest remote copies), heroes locked on their rivals, projectiles in
// flight; beside bare Box2D stepping the same bodies. Goal: at most 1.3 times bare Box2D.
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/scr_gamedata.h"
#include "platform/assets.h"
#include "platform/log.h"
#include "platform/net/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "tests/support/local_room.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {
using namespace plat;

constexpr int kPlayers = 12;
constexpr int kHeroes = 50;
constexpr float kFrame = World::kFixedStep;  // one physics step per frame

using Side = testsupport::RoomSide;

class Room {
 public:
  Room() {
    set_log_console(false);
    Random::Seed(7);
    Prefs::Instance().DeleteAll();
    RegisterContent(templates_, scenes_);
    for (int i = 0; i < kPlayers; ++i) sides_.push_back(std::make_unique<Side>(relay_, templates_, scenes_));
    for (auto& s : sides_) s->client.connect("eu", Scr_GameData::In()->verNet);
    step(6);
    for (auto& s : sides_) {
      s->client.join_or_create("eu 1");
      step(4);
    }
    // Commanders in pairs 8 units apart, so every pair fights; pairs spread over the arena.
    for (int i = 0; i < kPlayers; ++i) {
      Side& s = *sides_[static_cast<size_t>(i)];
      Network::set_current(&s.network);
      const float x = static_cast<float>((i / 2) % 3) * 60.f - 60.f + (i % 2 ? 4.f : -4.f);
      const float y = static_cast<float>(i / 6) * 60.f - 30.f;
      Entity* c = s.network.Instantiate("Player", {x, y, 0}, 0, {});
      commanders_.push_back(c ? c->ref() : Ref<Entity>());
    }
    step(10);
    for (int i = 0; i < kPlayers; ++i) {
      Side& s = *sides_[static_cast<size_t>(i)];
      Network::set_current(&s.network);
      Entity* c = commanders_[static_cast<size_t>(i)].get();
      if (!c) continue;
      auto* pc = c->Get<Player_Control>();
      pc->heroMax = kHeroes;
      const int id = c->Get<NetworkObject>()->id;
      for (int k = 0; k < kHeroes; ++k) s.network.Instantiate("Hero/Hero0", {}, 0, {net::Value(id), net::Value((i + k) % 26)});
      s.world.input().SetButton("Atk", true);  // every commander attacks what its sensor sees
    }
    step(150);  // 3 s: heroes reach their rivals, the first volleys are in the air
  }

  // One frame of every client; returns the seconds client 0's own frame took.
  double step(int n = 1) {
    double mine = 0;
    for (int i = 0; i < n; ++i) {
      now_ += std::chrono::milliseconds(20);
      relay_.set_time(now_);
      for (size_t k = 0; k < sides_.size(); ++k) {
        Side& s = *sides_[k];
        Network::set_current(&s.network);
        const auto t0 = std::chrono::steady_clock::now();
        s.client.service(now_);
        s.world.Frame(kFrame);
        if (k == 0) mine += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      relay_.pump();
    }
    return mine;
  }

  World& observer() { return sides_[0]->world; }
  std::map<std::string, int> tags() { return observer().CountTags(); }

 private:
  Templates templates_;
  Scenes scenes_;
  net::LocalRelay relay_{*arena::relay::Rules::parse(*read_asset_text("relay/rules.json"), nullptr)};
  net::TimePoint now_ = net::Clock::now();
  std::vector<std::unique_ptr<Side>> sides_;
  std::vector<Ref<Entity>> commanders_;
};

Room& room() {
  static Room r;
  return r;
}

// The observer's bodies, copied into a world of bare Box2D, each moving as it moved during the
// game's last frame (game code moves units by their transform, so their own velocity is mostly 0).
std::unique_ptr<b2World> copy_bodies(World& w, const std::map<b2Body*, b2Vec2>& before) {
  auto out = std::make_unique<b2World>(b2Vec2(0, 0));
  std::map<b2Body*, b2Body*> copies;
  for (const auto& e : w.entities()) {
    for (const auto& comp : e->components()) {
      auto* col = dynamic_cast<Collider*>(comp.get());
      if (!col || !col->fixture()) continue;
      b2Fixture* f = col->fixture();
      b2Body* src = f->GetBody();
      b2Body*& b = copies[src];
      if (!b) {
      b2BodyDef def;
      def.type = src->GetType();
      def.position = src->GetPosition();
      def.angle = src->GetAngle();
      def.linearVelocity = src->GetLinearVelocity();
      if (auto it = before.find(src); it != before.end() && src->GetType() != b2_staticBody) {
        const b2Vec2 moved = src->GetPosition() - it->second;
        if (moved.LengthSquared() > 0) def.linearVelocity = (1.f / kFrame) * moved;
      }
      def.fixedRotation = src->IsFixedRotation();
      def.gravityScale = 0;
      b = out->CreateBody(&def);
      }
      b2FixtureDef fd;
      fd.shape = f->GetShape();
      fd.isSensor = f->IsSensor();
      fd.filter = f->GetFilterData();
      fd.density = f->GetDensity();
      fd.friction = f->GetFriction();
      b->CreateFixture(&fd);
    }
  }
  return out;
}

void BM_RoomStep(benchmark::State& state) {
  Room& r = room();
  for (auto _ : state) state.SetIterationTime(r.step());
  const auto tags = r.tags();
  for (const char* t : {"Player", "Hero", "Amm"}) state.counters[t] = tags.count(t) ? tags.at(t) : 0;
}

std::map<b2Body*, b2Vec2> positions(World& w) {
  std::map<b2Body*, b2Vec2> out;
  for (const auto& e : w.entities())
    if (const auto* rb = e->Get<Rigidbody>(); rb && rb->body()) out[rb->body()] = rb->body()->GetPosition();
  return out;
}

void BM_BareBox2D(benchmark::State& state) {
  Room& r = room();
  const auto before = positions(r.observer());
  r.step();
  auto w = copy_bodies(r.observer(), before);
  for (auto _ : state) w->Step(kFrame, 8, 3);
  state.counters["bodies"] = w->GetBodyCount();
  state.counters["contacts"] = w->GetContactCount();
}

// The bare copy is taken first, from the room as it stands after the first 3 s; the room then
// plays 5 s more (250 frames) so that it is still full while it is timed: heroes die as they fight.
BENCHMARK(BM_BareBox2D)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RoomStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(250);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.iterations > 0) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  double find(const std::string& prefix) const {
    for (const auto& [name, v] : ns)
      if (name.rfind(prefix, 0) == 0) return v;
    return 0;
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.find("BM_BareBox2D"), eng = reporter.find("BM_RoomStep");
  if (bare > 0 && eng > 0)
    std::printf("ratio BM_RoomStep / BM_BareBox2D = %.3f (goal: at most 1.3)\n", eng / bare);
  benchmark::Shutdown();
  return 0;
}

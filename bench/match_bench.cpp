// A full room's simulation step as one client runs it: 12 commanders with 50 heroes each (one of
// them this client's, the rest remote copies), heroes locked on their rivals, projectiles in
// flight, and the world the master's spawner keeps at its caps: 150 resource nodes and 50 monsters
// (kWorldNodes, kWorldMonsters; monsters only where the "mon01" template is registered), room
// entities at whole-number points of the spawn square. BM_RoomStep times client 0's service and frame for 250
// frames, from 3 s into the fight, in rooms of 2, 6 and 12 players with 10, 25 and 50 heroes each
// (Args: players, heroes), the full room (12 x 50) last.
//
// Beside it, bare Box2D doing the physics of those same frames. After each of client 0's frames
// its bodies are recorded (placement, type, damping, and their fixtures whenever they are new or
// changed), and a fresh b2World set up as the game's is driven along the recorded paths: bodies
// come and go in the frames they did, every moving body is given the velocity that carries it to
// its next recorded placement (one that jumped farther than Box2D moves a body in a step is placed
// with SetTransform), static ones are moved with SetTransform as the game moves them. Box2D thus
// meets the same crowd and the same contacts step after step. (A single snapshot left to coast at
// constant velocity would not: its bodies fly apart, contacts vanish and it measures an emptying
// world.)
//
// BM_BareBox2DAlongside: that bare world is stepped in the same rounds as the room, once the
// eleven other clients have run, so it finds the caches as client 0 finds its own world: emptied
// by the other worlds' frames in between. The two are timed in the same seconds, so a slower
// stretch of the machine weighs on both alike. Goal: the room step at most 1.3 times this.
// BM_BareBox2DReplay: the recording replayed alone afterwards, its world warm in the caches (for
// reference). At the end client 0's frame by phase and the b2World profiles are printed.
// Every commander has 10 buildings standing around it, towers and traps among them
// (BENCH_BUILDINGS=N for another number per player).
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/contract.h"
#include "model/scr_gamedata.h"
#include "platform/assets.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "tests/support/local_room.h"
#include "world/Control_Map.h"

#include "bench/full_room.h"
#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {
using namespace plat;

constexpr int kPlayers = 12;  // the full room
constexpr int kHeroes = 50;
// The growth table: room step over bare Box2D for each of these sizes.
constexpr int kTablePlayers[] = {2, 6, 12};
constexpr int kTableHeroes[] = {10, 25, 50};
using RoomSize = std::pair<int, int>;        // players, heroes each
constexpr int kWorldNodes = 150;             // the spawner's node cap
constexpr int kWorldMonsters = 50;           // its monster cap
constexpr float kFrame = World::kFixedStep;  // one physics step per frame
constexpr int kTimedFrames = 250;            // 5 s of the fight
constexpr int kReplayPasses = 8;
// As the game's physics steps them (Physics::step).
constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;

using bench::Room;

// One room at a time (a full one holds some hundred MB): asking for another size replaces it.
Room& room(int players = kPlayers, int heroes = kHeroes) {
  static std::unique_ptr<Room> r;
  if (!r || r->players() != players || r->heroes() != heroes) {
    r.reset();
    r = std::make_unique<Room>(players, heroes, kWorldNodes, kWorldMonsters);
  }
  return *r;
}

// ---------------------------------------------------------------- recording client 0's physics

struct FixtureRec {
  b2Shape::Type type = b2Shape::e_circle;
  b2CircleShape circle;
  b2PolygonShape polygon;
  bool sensor = false;
  b2Filter filter;
  float density = 0;
  float friction = 0;
};

bool same(const FixtureRec& a, const FixtureRec& b) {
  if (a.type != b.type || a.sensor != b.sensor || a.density != b.density || a.friction != b.friction ||
      a.filter.categoryBits != b.filter.categoryBits || a.filter.maskBits != b.filter.maskBits ||
      a.filter.groupIndex != b.filter.groupIndex)
    return false;
  if (a.type == b2Shape::e_circle) return a.circle.m_radius == b.circle.m_radius && a.circle.m_p == b.circle.m_p;
  if (a.polygon.m_count != b.polygon.m_count || a.polygon.m_radius != b.polygon.m_radius) return false;
  for (int i = 0; i < a.polygon.m_count; ++i)
    if (!(a.polygon.m_vertices[i] == b.polygon.m_vertices[i])) return false;
  return true;
}

// One body as it stood after a frame.
struct BodyState {
  std::uint32_t id;        // the same over the body's whole life, never reused
  std::uint32_t fixtures;  // index into Recording::fixture_sets
  b2Vec2 position;
  float angle;
  float linear_damping;
  b2BodyType type;
  bool fixed_rotation;
  bool enabled;
};

struct RecordedFrame {
  std::vector<BodyState> bodies;
  std::vector<std::uint32_t> gone;  // bodies of the frame before that are no more
};

struct Recording {
  std::vector<std::vector<FixtureRec>> fixture_sets;
  std::vector<RecordedFrame> frames;  // frames[0]: the room before the first timed frame
  std::uint32_t body_ids = 0;
  bool unsupported_shape = false;
  RoomSize size{};  // of the room it was recorded in
  // The game's own b2World over the recorded frames (its last step of each).
  b2Profile game_profile{};
  double game_bodies = 0, game_contacts = 0, recorded_bodies = 0;
  int game_steps = 0;
};

Recording& recording() {
  static Recording r;
  return r;
}

void add(b2Profile& sum, const b2Profile& p) {
  sum.step += p.step;
  sum.collide += p.collide;
  sum.solve += p.solve;
  sum.solveInit += p.solveInit;
  sum.solveVelocity += p.solveVelocity;
  sum.solvePosition += p.solvePosition;
  sum.broadphase += p.broadphase;
  sum.solveTOI += p.solveTOI;
}

// Every body of a world, frame after frame: the bodies of rigid bodies and the static bodies of
// colliders without one (found through the colliders' fixtures). A body is known by its address
// and by its entity, held by reference: a new entity whose body lands at a freed address is a new
// body.
class Recorder {
 public:
  explicit Recorder(Recording& out) : rec_(out) { rec_ = Recording{}; }

  void capture(World& w) {
    ++frame_;
    RecordedFrame f;
    f.bodies.reserve(tracked_.size() + 64);
    b2World* game = nullptr;
    for (const auto& e : w.entities()) {
      for (const auto& comp : e->components()) {
        b2Body* b = nullptr;
        if (const auto* rb = dynamic_cast<const Rigidbody*>(comp.get()))
          b = rb->body();
        else if (const auto* col = dynamic_cast<const Collider*>(comp.get()); col && col->fixture())
          b = col->fixture()->GetBody();
        if (!b) continue;
        game = b->GetWorld();
        note(*e, b, f);
      }
    }
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      if (it->second.seen == frame_) {
        ++it;
        continue;
      }
      f.gone.push_back(it->second.id);
      it = tracked_.erase(it);
    }
    if (game) {
      add(rec_.game_profile, game->GetProfile());
      rec_.game_bodies += game->GetBodyCount();
      rec_.game_contacts += game->GetContactCount();
      rec_.recorded_bodies += static_cast<double>(f.bodies.size());
      ++rec_.game_steps;
    }
    rec_.frames.push_back(std::move(f));
  }

 private:
  struct Tracked {
    Ref<Entity> entity;
    std::uint32_t id = 0;
    std::uint32_t fixtures = 0;
    std::vector<const b2Fixture*> fixture_ptrs;
    long seen = 0;
  };

  void note(Entity& e, b2Body* b, RecordedFrame& f) {
    auto [it, fresh] = tracked_.try_emplace(b);
    Tracked& t = it->second;
    if (!fresh && t.seen == frame_) return;  // met already this frame, through another component
    if (!fresh && t.entity.get() != &e) {    // the body that lived here is gone
      f.gone.push_back(t.id);
      fresh = true;
    }
    if (fresh) {
      t = Tracked{};
      t.entity = e.ref();
      t.id = rec_.body_ids++;
    }
    t.seen = frame_;

    // Fixtures: a new set when the body is new or any fixture was replaced or changed.
    ptrs_.clear();
    fixtures_.clear();
    for (const b2Fixture* fx = b->GetFixtureList(); fx; fx = fx->GetNext()) {
      ptrs_.push_back(fx);
      FixtureRec r;
      r.type = fx->GetType();
      if (r.type == b2Shape::e_circle)
        r.circle = *static_cast<const b2CircleShape*>(fx->GetShape());
      else if (r.type == b2Shape::e_polygon)
        r.polygon = *static_cast<const b2PolygonShape*>(fx->GetShape());
      else
        rec_.unsupported_shape = true;
      r.sensor = fx->IsSensor();
      r.filter = fx->GetFilterData();
      r.density = fx->GetDensity();
      r.friction = fx->GetFriction();
      fixtures_.push_back(r);
    }
    bool changed = fresh || ptrs_ != t.fixture_ptrs;
    if (!changed) {
      const auto& known = rec_.fixture_sets[t.fixtures];
      for (size_t i = 0; i < known.size() && !changed; ++i) changed = !same(known[i], fixtures_[i]);
    }
    if (changed) {
      t.fixture_ptrs = ptrs_;
      t.fixtures = static_cast<std::uint32_t>(rec_.fixture_sets.size());
      rec_.fixture_sets.push_back(fixtures_);
    }

    f.bodies.push_back({t.id, t.fixtures, b->GetPosition(), b->GetAngle(), b->GetLinearDamping(), b->GetType(),
                        b->IsFixedRotation(), b->IsEnabled()});
  }

  Recording& rec_;
  std::unordered_map<const b2Body*, Tracked> tracked_;
  std::vector<const b2Fixture*> ptrs_;
  std::vector<FixtureRec> fixtures_;
  long frame_ = 0;
};

// ---------------------------------------------------------------- replaying it in bare Box2D

// A fresh b2World set up as the game's (no gravity, no continuous physics), its bodies driven
// along the recorded frames.
class Replay {
 public:
  explicit Replay(const Recording& r) : rec_(r) {}

  // The world as it stood in frame 0, its contacts found and updated (a step of no time moves
  // nothing), so the first replayed step starts with the contacts the game had.
  void rebuild() {
    world_.reset();  // before the body table it is read against
    bodies_.assign(rec_.body_ids, nullptr);
    sets_.assign(rec_.body_ids, 0);
    world_ = std::make_unique<b2World>(b2Vec2(0, 0));
    world_->SetContinuousPhysics(false);
    for (const BodyState& s : rec_.frames.front().bodies) create(s);
    world_->Step(0, kVelocityIterations, kPositionIterations);
  }

  // Brings the world from frame k - 1 to frame k: bodies come and go, each moves to its place.
  void play(size_t k) {
    const RecordedFrame& f = rec_.frames[k];
    if (bodies_.size() < rec_.body_ids) {  // recorded since the world was built
      bodies_.resize(rec_.body_ids, nullptr);
      sets_.resize(rec_.body_ids, 0);
    }
    for (std::uint32_t id : f.gone) {
      world_->DestroyBody(bodies_[id]);
      bodies_[id] = nullptr;
    }
    for (const BodyState& s : f.bodies) {
      b2Body* b = bodies_[s.id];
      if (!b) {
        create(s);
        continue;
      }
      if (sets_[s.id] != s.fixtures) {
        while (b2Fixture* fx = b->GetFixtureList()) b->DestroyFixture(fx);
        attach(b, s.fixtures);
        sets_[s.id] = s.fixtures;
      }
      if (b->GetType() != s.type) b->SetType(s.type);
      if (b->IsEnabled() != s.enabled) b->SetEnabled(s.enabled);
      if (b->IsFixedRotation() != s.fixed_rotation) b->SetFixedRotation(s.fixed_rotation);
      if (b->GetLinearDamping() != s.linear_damping) b->SetLinearDamping(s.linear_damping);
      if (s.type == b2_staticBody) {
        if (!(b->GetPosition() == s.position) || b->GetAngle() != s.angle) b->SetTransform(s.position, s.angle);
        continue;
      }
      const b2Vec2 d = s.position - b->GetPosition();
      const float turn = s.angle - b->GetAngle();
      if (d.LengthSquared() > b2_maxTranslationSquared || turn * turn > b2_maxRotationSquared) {
        // Farther than Box2D moves a body in one step: the game placed it there.
        b->SetTransform(s.position, s.angle);
        b->SetLinearVelocity(b2Vec2(0, 0));
        b->SetAngularVelocity(0);
        continue;
      }
      // The velocity that lands the body on its recorded place after one step; a dynamic body's
      // velocity is damped before it moves, so it starts out that much faster.
      b2Vec2 v = (1.f / kFrame) * d;
      if (s.type == b2_dynamicBody) v *= 1.f + kFrame * s.linear_damping;
      b->SetLinearVelocity(v);
      b->SetAngularVelocity(turn / kFrame);
    }
    world_->Step(kFrame, kVelocityIterations, kPositionIterations);
  }

  b2World& world() { return *world_; }

 private:
  void create(const BodyState& s) {
    b2BodyDef def;
    def.type = s.type;
    def.position = s.position;
    def.angle = s.angle;
    def.fixedRotation = s.fixed_rotation;
    def.linearDamping = s.linear_damping;
    def.enabled = s.enabled;
    def.gravityScale = 0;
    b2Body* b = world_->CreateBody(&def);
    attach(b, s.fixtures);
    bodies_[s.id] = b;
    sets_[s.id] = s.fixtures;
  }

  // Box2D lists a body's fixtures newest first: made in reverse, they come out in recorded order.
  void attach(b2Body* b, std::uint32_t set) {
    const auto& fixtures = rec_.fixture_sets[set];
    for (auto it = fixtures.rbegin(); it != fixtures.rend(); ++it) {
      b2FixtureDef fd;
      fd.shape = it->type == b2Shape::e_circle ? static_cast<const b2Shape*>(&it->circle)
                                               : static_cast<const b2Shape*>(&it->polygon);
      fd.isSensor = it->sensor;
      fd.filter = it->filter;
      fd.density = it->density;
      fd.friction = it->friction;
      b->CreateFixture(&fd);
    }
  }

  const Recording& rec_;
  std::unique_ptr<b2World> world_;
  std::vector<b2Body*> bodies_;      // by body id; null while the body does not exist
  std::vector<std::uint32_t> sets_;  // each body's fixture set
};

struct ReplayStats {
  b2Profile profile{};
  double bodies = 0, contacts = 0;
  long steps = 0;
  void add_step(const b2World& w) {
    add(profile, w.GetProfile());
    bodies += w.GetBodyCount();
    contacts += w.GetContactCount();
    ++steps;
  }
};
// The bare world stepped alongside a room of each size: its frames' seconds and its counts.
struct Alongside {
  std::vector<double> times;
  ReplayStats stats;
};
Alongside& alongside(RoomSize size) {
  static std::map<RoomSize, Alongside> by_size;
  return by_size[size];
}
ReplayStats& alone_stats() {
  static ReplayStats s;
  return s;
}
RoomSize size_of(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---------------------------------------------------------------- benchmarks

// Each round: client 0's frame (timed), its bodies recorded, the other clients' frames, the
// relay's delivery, then the bare world's frame (timed). Between two of its frames each world
// thus sees the other's frame and the other clients'. Arguments: players, heroes each.
void BM_RoomStep(benchmark::State& state) {
  const RoomSize size = size_of(state);
  Room& r = room(size.first, size.second);
  Recording& rec = recording();
  Recorder recorder(rec);
  rec.size = size;
  recorder.capture(r.observer());  // the room as the first timed frame finds it
  Replay bare(rec);
  bare.rebuild();
  Alongside& along = alongside(size);
  along = Alongside{};
  FrameProfile prof;
  r.observer().profile = &prof;
  size_t k = 1;
  for (auto _ : state) {
    state.SetIterationTime(r.step(1, [&] { recorder.capture(r.observer()); }));
    if (rec.unsupported_shape) continue;
    const auto t0 = std::chrono::steady_clock::now();
    bare.play(k++);
    along.times.push_back(seconds_since(t0));
    along.stats.add_step(bare.world());
  }
  r.observer().profile = nullptr;
  const double f = 1e6 / std::max(prof.frames, 1);
  std::printf(
      "%d x %d heroes: client 0's frame by phase (us): net %.0f, FixedUpdate %.0f, physics sync %.0f, "
      "Box2D step %.0f, physics events %.0f, Update/LateUpdate %.0f, end of frame %.0f\n",
      size.first, size.second, prof.net * f, prof.fixed_behaviours * f, prof.physics_sync * f, prof.physics_step * f,
      prof.physics_events * f, prof.update * f, prof.end * f);
  const auto tags = r.tags();
  for (const char* t :
       {tag::kPlayer, tag::kHero, tag::kAmm, tag::kWood, tag::kFood, tag::kSton, tag::kMonster, tag::kHomeOther})
    state.counters[t] = tags.count(t) ? tags.at(t) : 0;
}

void report_bodies(benchmark::State& state, const ReplayStats& stats) {
  if (stats.steps <= 0) return;
  state.counters["bodies"] = stats.bodies / static_cast<double>(stats.steps);
  state.counters["contacts"] = stats.contacts / static_cast<double>(stats.steps);
}

// The bare world's frames of BM_RoomStep's rounds for the same room size, one iteration each.
void BM_BareBox2DAlongside(benchmark::State& state) {
  const Alongside& along = alongside(size_of(state));
  if (recording().unsupported_shape) {
    state.SkipWithError("the recording holds a shape the replay cannot make (only circles and polygons)");
    return;
  }
  if (along.times.empty()) {
    state.SkipWithError("runs with BM_RoomStep of the same size only");
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(along.times[i++ % along.times.size()]);
  report_bodies(state, along.stats);
}

// The full room's recording (the last BM_RoomStep's) replayed alone: one iteration is one
// replayed frame; the recording is replayed from the start kReplayPasses times, each pass on a
// world rebuilt (untimed) from its frame 0.
void BM_BareBox2DReplay(benchmark::State& state) {
  Recording& rec = recording();
  if (rec.frames.size() < 2 || rec.size != RoomSize{kPlayers, kHeroes}) {  // record the full room, untimed
    Room& r = room();
    Recorder recorder(rec);
    rec.size = {kPlayers, kHeroes};
    recorder.capture(r.observer());
    for (int i = 0; i < kTimedFrames; ++i) r.step(1, [&] { recorder.capture(r.observer()); });
  }
  if (rec.unsupported_shape) {
    state.SkipWithError("the recording holds a shape the replay cannot make (only circles and polygons)");
    return;
  }
  Replay replay(rec);
  ReplayStats& stats = alone_stats();
  stats = ReplayStats{};
  size_t k = rec.frames.size();
  for (auto _ : state) {
    if (k == rec.frames.size()) {
      replay.rebuild();
      k = 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    replay.play(k++);
    state.SetIterationTime(seconds_since(t0));
    stats.add_step(replay.world());
  }
  report_bodies(state, stats);
}

// The room sizes of the growth table; the full room last, so the recording left for the warm
// replay is its own. One size: --benchmark_filter='/players:6/heroes:25/'.
void room_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"players", "heroes"});
  for (int players : kTablePlayers)
    for (int heroes : kTableHeroes) b->Args({players, heroes});
}

// Each room is timed from 3 s into the fight, with the bare world alongside.
BENCHMARK(BM_RoomStep)->Apply(room_sizes)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kTimedFrames);
BENCHMARK(BM_BareBox2DAlongside)
    ->Apply(room_sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kTimedFrames);
BENCHMARK(BM_BareBox2DReplay)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(static_cast<benchmark::IterationCount>(kTimedFrames) * kReplayPasses);

void print_profile(const char* who, const b2Profile& sum, double steps, double bodies, double contacts) {
  if (steps <= 0) return;
  const auto m = [&](float v) { return static_cast<double>(v) / steps; };
  std::printf("  %-22s %7.3f %8.3f %7.3f %7.3f %9.3f %9.3f %11.3f %8.1f %9.1f\n", who, m(sum.step), m(sum.collide),
              m(sum.solve), m(sum.solveInit), m(sum.solveVelocity), m(sum.solvePosition), m(sum.broadphase),
              bodies / steps, contacts / steps);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const Recording& rec = recording();
  const ReplayStats& full = alongside({kPlayers, kHeroes}).stats;
  const ReplayStats& alone = alone_stats();
  if (rec.game_steps > 0 || alone.steps > 0) {
    std::printf(
        "b2World profile (full room), mean ms per step   step  collide   solve    init  velocity  position  "
        "broadphase   bodies  contacts\n");
    print_profile("game (client 0)", rec.game_profile, rec.game_steps, rec.game_bodies, rec.game_contacts);
    print_profile("bare, alongside", full.profile, static_cast<double>(full.steps), full.bodies, full.contacts);
    print_profile("bare, alone (warm)", alone.profile, static_cast<double>(alone.steps), alone.bodies, alone.contacts);
    if (rec.game_steps > 0 && rec.recorded_bodies != rec.game_bodies)
      std::printf("  recorded %.1f bodies a frame of the game world's %.1f\n", rec.recorded_bodies / rec.game_steps,
                  rec.game_bodies / rec.game_steps);
  }
  // Room step over bare Box2D by room size: how the engine's share grows with the crowd.
  const auto ratio = [&](int players, int heroes) {
    const std::string args = "/players:" + std::to_string(players) + "/heroes:" + std::to_string(heroes) + "/";
    const double eng = reporter.find("BM_RoomStep" + args), bare = reporter.find("BM_BareBox2DAlongside" + args);
    return eng > 0 && bare > 0 ? eng / bare : 0.0;
  };
  bool any = false;
  for (int p : kTablePlayers)
    for (int h : kTableHeroes) any = any || ratio(p, h) > 0;
  if (any) {
    std::printf("room step / bare Box2D alongside   heroes:");
    for (int h : kTableHeroes) std::printf(" %6d", h);
    std::printf("\n");
    for (int p : kTablePlayers) {
      std::printf("                         players %3d:", p);
      for (int h : kTableHeroes) {
        if (const double x = ratio(p, h); x > 0)
          std::printf(" %6.3f", x);
        else
          std::printf(" %6s", "-");
      }
      std::printf("\n");
    }
  }
  if (const double x = ratio(kPlayers, kHeroes); x > 0) std::printf("RoomStep = %.3f (goal: at most 1.3)\n", x);
  // The same ratio as the room fills, at the full room's heroes each: the game's share of the
  // step should not grow with the players it serves.
  if (const double few = ratio(kTablePlayers[0], kHeroes), most = ratio(kPlayers, kHeroes); few > 0 && most > 0) {
    std::printf("RoomStep ratio by players (%d heroes each):", kHeroes);
    for (int p : kTablePlayers) {
      if (const double x = ratio(p, kHeroes); x > 0)
        std::printf(" %d: %.3f", p, x);
      else
        std::printf(" %d: -", p);
    }
    std::printf("\nRoomStep ratio growth from %d to %d players = %+.3f (goal: at most 0.1)\n", kTablePlayers[0],
                kPlayers, most - few);
  }
  const std::string full_args = "/players:" + std::to_string(kPlayers) + "/heroes:" + std::to_string(kHeroes) + "/";
  const double eng = reporter.find("BM_RoomStep" + full_args);
  if (const double bare = reporter.find("BM_BareBox2DReplay"); bare > 0 && eng > 0)
    std::printf("ratio BM_RoomStep / BM_BareBox2DReplay (full room, warm, for reference) = %.3f\n", eng / bare);
  // The full room's 12 clients fight, take monsters, nodes and buildings over and destroy them: an
  // honest room, whose refusals are races between its own clients.
  if (reporter.find("BM_RoomStep" + full_args) > 0) {
    Room& r = room();
    if (r.played_seconds() > 0)
      std::printf("refusals_per_minute_full_room = %.1f in %.0f s of play (goal: at most 10)\n",
                  static_cast<double>(r.relay_refusals()) * 60 / r.played_seconds(), r.played_seconds());
  }
  benchmark::Shutdown();
  return 0;
}

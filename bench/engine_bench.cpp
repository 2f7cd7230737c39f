// One engine frame with 1,000 dynamic bodies in contact, beside bare Box2D stepping the same bodies.
// Prints the ratio of the two; the engine's goal is at most 1.3 times bare Box2D.
#include "platform/world.h"

#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cstdio>
#include <map>
#include <string>

namespace {
constexpr int kSide = 32;         // 32 x 32 = 1,024 bodies
constexpr float kRadius = 0.5f;   // world units
constexpr float kSpacing = 0.9f;  // centre to centre: neighbours overlap, so every body is in contact
// Half the grid's side: 32 * 0.9 * 0.5 = 14.4.
constexpr float kHalf = kSide * kSpacing * 0.5f;

b2Vec2 slot(int i) { return {(i % kSide) * kSpacing - kHalf, (i / kSide) * kSpacing - kHalf}; }

// The walls keep the pack pressed together, so contacts persist step after step.
void bare_walls(b2World& w) {
  b2BodyDef def;
  b2Body* walls = w.CreateBody(&def);
  const float e = kHalf + 0.2f;
  b2EdgeShape edge;
  // The low sides lie one spacing further out to match the off-centre grid: the walls are at -15.5
  // and 14.6, the outermost circles reach -14.9 and 14.0, and the gap is 0.6 on each side.
  const b2Vec2 c[4] = {{-e - kSpacing, -e - kSpacing}, {e, -e - kSpacing}, {e, e}, {-e - kSpacing, e}};
  for (int i = 0; i < 4; ++i) {
    edge.SetTwoSided(c[i], c[(i + 1) % 4]);
    walls->CreateFixture(&edge, 0);
  }
}

// Does next to nothing per contact, so the listeners:1 run adds the cost of delivering contacts
// rather than of handling them.
class Listener : public plat::Behaviour {
 public:
  int touches = 0;
  void OnCollisionStay(const plat::Contact&) override { ++touches; }
};

void engine_world(plat::World& w, bool listeners) {
  const float e = kHalf + 0.2f;
  const float len = 2 * e + kSpacing;
  // Each box's centre is 0.5, half its thickness of 1, outside the matching line of bare_walls, so
  // that both packs have the same room. The extra 2 in length carries the walls past the corners.
  const plat::Vec2 wall_pos[4] = {{-kSpacing / 2, -e - kSpacing - 0.5f},
                                  {-kSpacing / 2, e + 0.5f},
                                  {-e - kSpacing - 0.5f, -kSpacing / 2},
                                  {e + 0.5f, -kSpacing / 2}};
  for (int i = 0; i < 4; ++i) {
    plat::Entity* wall = w.Create("wall");
    wall->set_position({wall_pos[i].x, wall_pos[i].y, 0});
    plat::Collider::Box(*wall, i < 2 ? plat::Vec2{len + 2, 1} : plat::Vec2{1, len + 2});
  }
  for (int i = 0; i < kSide * kSide; ++i) {
    plat::Entity* e2 = w.Create("ball");
    const b2Vec2 p = slot(i);
    e2->set_position({p.x, p.y, 0});
    e2->Add<plat::Rigidbody>(plat::Rigidbody::Type::dynamic)->fixed_rotation = false;
    plat::Collider::Circle(*e2, kRadius);
    if (listeners) e2->Add<Listener>();
  }
}

void BM_BareBox2D(benchmark::State& state) {
  b2World w({0, 0});
  w.SetContinuousPhysics(false);  // as the engine's world: no time-of-impact pass
  bare_walls(w);
  for (int i = 0; i < kSide * kSide; ++i) {
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position = slot(i);
    def.gravityScale = 0;
    b2Body* b = w.CreateBody(&def);
    // CreateFixture clones the shape, so this local one may end with the loop's pass.
    b2CircleShape c;
    c.m_radius = kRadius;
    b2FixtureDef fd;
    fd.shape = &c;
    fd.density = 1;
    fd.friction = 0.2f;
    b->CreateFixture(&fd);
  }
  // Five steps outside the timed loop let the first contacts form, so their creation is not
  // measured.
  for (int i = 0; i < 5; ++i) w.Step(plat::World::kFixedStep, 8, 3);
  for (auto _ : state) w.Step(plat::World::kFixedStep, 8, 3);
  // Box2D counts pairs whose bounding boxes overlap, so this may exceed the number of circles that
  // touch.
  state.counters["contacts"] = w.GetContactCount();
}

void BM_EngineStep(benchmark::State& state) {
  plat::Templates t;
  plat::Scenes s;
  plat::World w(t, s);
  engine_world(w, state.range(0) != 0);
  // Each frame is given the same time as one bare step, after the same five untimed rounds.
  for (int i = 0; i < 5; ++i) w.Frame(plat::World::kFixedStep);
  for (auto _ : state) w.Frame(plat::World::kFixedStep);
}

BENCHMARK(BM_BareBox2D)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// The argument turns the listeners on or off, and its name forms the "listeners:0" and
// "listeners:1" that main looks up.
BENCHMARK(BM_EngineStep)->Arg(0)->ArgName("listeners")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_EngineStep)->Arg(1)->ArgName("listeners")->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.find("BM_BareBox2D");
  for (const char* name : {"BM_EngineStep/listeners:0", "BM_EngineStep/listeners:1"}) {
    const double eng = reporter.find(name);
    // Needs both times above zero, which also keeps the division valid: 1,200 against 1,000 prints
    // 1.200. The goal is printed but not enforced; the exit code is 0 whatever the ratio.
    if (bare > 0 && eng > 0) std::printf("ratio %s / BM_BareBox2D = %.3f (goal: at most 1.3)\n", name, eng / bare);
  }
  benchmark::Shutdown();
  return 0;
}

// Contacts and overlaps that begin and persist, layers, the box cast, the sensor, and placements
// that are not finite.
#include "platform/log.h"
#include "platform/physics_contacts.h"
#include "platform/sensor.h"
#include "platform/world.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace plat;

namespace {
class Recorder : public Behaviour {
 public:
  int collision_enter = 0, collision_stay = 0, trigger_enter = 0, trigger_stay = 0;
  Entity* last_other = nullptr;
  std::function<void(const Contact&)> on_enter;
  void OnCollisionEnter(const Contact& c) override {
    ++collision_enter;
    last_other = c.other;
    if (on_enter) on_enter(c);
  }
  void OnCollisionStay(const Contact& c) override {
    ++collision_stay;
    last_other = c.other;
  }
  void OnTriggerEnter(const Contact& c) override {
    ++trigger_enter;
    last_other = c.other;
    if (on_enter) on_enter(c);
  }
  void OnTriggerStay(const Contact& c) override {
    ++trigger_stay;
    last_other = c.other;
  }
};

struct PhysicsTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};

  Entity* ball(const char* name, Vec2 at, Vec2 velocity, float radius = 0.5f) {
    Entity* e = w.Create(name);
    e->set_position({at.x, at.y, 0});
    auto* rb = e->Add<Rigidbody>(Rigidbody::Type::dynamic);
    rb->set_velocity(velocity);
    Collider::Circle(*e, radius);
    return e;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) w.Frame(World::kFixedStep);
  }
};
}  // namespace

TEST_F(PhysicsTest, SolidContactBeginsOnceThenPersistsEachStep) {
  Entity* a = ball("a", {-1, 0}, {0, 0});
  Entity* b = ball("b", {-0.1f, 0}, {0, 0});  // overlapping from the start, and pushed together
  auto* ra = a->Add<Recorder>();
  auto* rb = b->Add<Recorder>();
  a->Get<Rigidbody>()->set_velocity({5, 0});
  b->Get<Rigidbody>()->set_velocity({-5, 0});
  steps(1);
  EXPECT_EQ(ra->collision_enter, 1);
  EXPECT_EQ(rb->collision_enter, 1);
  EXPECT_EQ(ra->last_other, b);
  EXPECT_EQ(rb->last_other, a);
  for (int i = 0; i < 5; ++i) {
    a->Get<Rigidbody>()->set_velocity({5, 0});
    b->Get<Rigidbody>()->set_velocity({-5, 0});
    steps(1);
  }
  EXPECT_EQ(ra->collision_enter, 1);
  EXPECT_EQ(ra->collision_stay, 5);
  EXPECT_EQ(ra->trigger_enter + ra->trigger_stay, 0);
}

TEST_F(PhysicsTest, TriggerWithoutRigidBodyReportsOverlapBeginAndPersist) {
  Entity* zone = w.Create("zone");
  zone->set_position({3, 0, 0});
  Collider::Box(*zone, {2, 2}, true);
  auto* rz = zone->Add<Recorder>();
  Entity* a = ball("a", {0, 0}, {10, 0}, 0.25f);
  auto* ra = a->Add<Recorder>();
  steps(11);  // overlaps while x is 1.75 .. 4.25, from t = 0.175 to 0.425 s (seen from the next step)
  EXPECT_EQ(rz->trigger_enter, 1);
  EXPECT_EQ(ra->trigger_enter, 1);
  EXPECT_GT(rz->trigger_stay, 0);
  EXPECT_EQ(rz->collision_enter, 0);
  EXPECT_NEAR(a->position().x, 2.2f, 0.05f);  // a trigger does not stop it
  steps(20);
  const int stays = rz->trigger_stay;
  EXPECT_GE(stays, 8);
  EXPECT_LE(stays, 14);
  steps(5);
  EXPECT_EQ(rz->trigger_stay, stays);  // left the zone: no more overlap events
}

TEST_F(PhysicsTest, LayersThatDoNotCollideReportNothing) {
  const int mine = Layers::Index("HeroMe"), theirs = Layers::Index("Hero");
  w.SetLayerCollision(mine, mine, false);
  Entity* a = ball("a", {0, 0}, {0, 0});
  Entity* b = ball("b", {0.5f, 0}, {0, 0});
  Entity* c = ball("c", {0, 0.5f}, {0, 0});
  a->layer = b->layer = mine;
  c->layer = theirs;
  auto* ra = a->Add<Recorder>();
  steps(1);
  EXPECT_EQ(ra->collision_enter, 1);
  EXPECT_EQ(ra->last_other, c);
  w.SetLayerCollision(mine, mine, true);
}

TEST_F(PhysicsTest, HandlersMayDestroyAndReparentDuringContactEvents) {
  Entity* holder = w.Create("holder");
  Entity* a = ball("a", {0, 0}, {0, 0});
  Entity* b = ball("b", {0.8f, 0}, {0, 0});
  auto* ra = a->Add<Recorder>();
  ra->on_enter = [&](const Contact& c) {
    c.other->world().Destroy(c.other);
    c.self_collider->entity().SetParent(holder, true);
  };
  int b_heard = 0;
  b->Add<Recorder>()->on_enter = [&](const Contact&) { ++b_heard; };
  Ref<Entity> br = b->ref();
  steps(1);
  EXPECT_EQ(ra->collision_enter, 1);
  EXPECT_EQ(b_heard, 1);  // the other side still hears of it this step
  EXPECT_FALSE(br.alive());
  EXPECT_EQ(a->parent(), holder);
  steps(3);
  EXPECT_EQ(ra->collision_stay, 0);
}

TEST_F(PhysicsTest, BodiesFollowTheirEntityAndEntitiesFollowTheirBody) {
  Entity* a = ball("a", {0, 0}, {1, 0});
  steps(50);
  EXPECT_NEAR(a->position().x, 1.f, 1e-3);
  a->set_position({-20, 7, 0});  // a teleport from game code
  a->Get<Rigidbody>()->set_velocity({0, 0});
  steps(1);
  EXPECT_NEAR(a->position().x, -20.f, 1e-4);
  a->Get<Rigidbody>()->set_velocity({0, 1});
  steps(50);
  EXPECT_NEAR(a->position().y, 8.f, 1e-3);  // moved on from where it was put
}

// Each body's sync state (where it was last put, the velocity a nudge from game code borrowed) is
// its own: bodies that leave from the first, a middle and the last place, and one that joins
// after them, leave every other body where its own nudges and velocity put it. A nudged step
// sweeps the body to where game code put it, so a body moves on its own velocity only in the
// steps without a nudge (its first, made where the first nudge put it, and the frame of the
// destroys), and gets that velocity back after each nudge.
TEST_F(PhysicsTest, BodiesLeavingAndJoiningKeepEveryOtherBodyOnItsOwnCourse) {
  constexpr int kBalls = 10;
  constexpr float kNudge = 0.1f;  // world units up per step, by game code (carried by velocity)
  std::vector<Entity*> balls;
  Entity* late = nullptr;
  for (int i = 0; i < kBalls; ++i)
    balls.push_back(ball("b", {0, 3.f * static_cast<float>(i)}, {1 + 0.5f * static_cast<float>(i), 0}));
  const auto nudged_steps = [&](int n) {
    for (int k = 0; k < n; ++k) {
      for (Entity* b : balls)
        if (b) b->set_position(b->position() + Vec3{0, kNudge, 0});
      if (late) late->set_position(late->position() + Vec3{0, kNudge, 0});
      steps(1);
    }
  };
  nudged_steps(10);
  for (int gone : {0, 4, kBalls - 1}) {
    w.Destroy(balls[static_cast<size_t>(gone)]);
    balls[static_cast<size_t>(gone)] = nullptr;
  }
  steps(1);  // the destroys take effect at the end of this frame; no nudge in it
  late = ball("late", {0, 100}, {0, -2});
  nudged_steps(20);
  for (int i = 0; i < kBalls; ++i) {
    const Entity* b = balls[static_cast<size_t>(i)];
    if (!b) continue;
    const float speed = 1 + 0.5f * static_cast<float>(i);
    EXPECT_NEAR(b->position().x, speed * 2 * World::kFixedStep, 1e-4) << "ball " << i;
    EXPECT_NEAR(b->position().y, 3.f * static_cast<float>(i) + 30 * kNudge, 1e-3) << "ball " << i;
    EXPECT_NEAR(b->Get<Rigidbody>()->velocity().x, speed, 1e-4) << "ball " << i;
  }
  // Made after the others left: 20 nudges, and its own velocity in its first step.
  EXPECT_NEAR(late->position().y, 100 + 20 * kNudge - 2 * World::kFixedStep, 1e-3);
  EXPECT_NEAR(late->Get<Rigidbody>()->velocity().y, -2, 1e-4);

  // A second round, among bodies whose places in the table moved up when the first one left.
  for (int gone : {5, 7}) {
    w.Destroy(balls[static_cast<size_t>(gone)]);
    balls[static_cast<size_t>(gone)] = nullptr;
  }
  steps(1);
  nudged_steps(10);
  for (int i = 0; i < kBalls; ++i) {
    const Entity* b = balls[static_cast<size_t>(i)];
    if (!b) continue;
    EXPECT_NEAR(b->position().y, 3.f * static_cast<float>(i) + 40 * kNudge, 1e-3) << "ball " << i;
    EXPECT_NEAR(b->Get<Rigidbody>()->velocity().x, 1 + 0.5f * static_cast<float>(i), 1e-4) << "ball " << i;
  }
  // And a second step on its own velocity (the one without a nudge).
  EXPECT_NEAR(late->position().y, 100 + 30 * kNudge - 2 * 2 * World::kFixedStep, 1e-3);
}

// Game code may write one facing as -170 or as 190 degrees: turning across the half turn is a
// small turn, swept like any other (a teleport would let the body pass through what it meets).
TEST_F(PhysicsTest, TurnsByGameCodeGoTheShorterWayRound) {
  Entity* e = ball("spinner", {0, 0}, {0, 0});
  const b2Body* body = e->Get<Rigidbody>()->body();
  e->set_rotation(170);
  steps(1);
  body = e->Get<Rigidbody>()->body();
  ASSERT_NE(body, nullptr);
  const float before = body->GetAngle();
  e->set_rotation(-170);
  steps(1);
  EXPECT_NEAR(body->GetAngle() - before, 20.f * b2_pi / 180.f, 1e-4f);  // +20 degrees, not -340
  EXPECT_FLOAT_EQ(e->rotation(), -170.f);                               // the entity keeps what game code wrote

  // Spinning on for many turns: the body's angle stays small, and the body keeps up.
  float deg = -170;
  for (int i = 0; i < 2000; ++i) {
    deg += 10;
    if (deg >= 180) deg -= 360;
    e->set_rotation(deg);
    steps(1);
    ASSERT_LE(std::fabs(body->GetAngle()), 4 * b2_pi + 0.2f) << "step " << i;
    ASSERT_NEAR(std::remainder(body->GetAngle() - deg * b2_pi / 180.f, 2 * b2_pi), 0.f, 1e-3f) << "step " << i;
  }
  EXPECT_FLOAT_EQ(e->rotation(), deg);
}

TEST_F(PhysicsTest, BoxCastFindsOnlyLayersInTheMask) {
  const int atk = Layers::Index("ATK"), home = Layers::Index("Home");
  Entity* theirs = w.Create("theirs");
  theirs->layer = atk;
  theirs->set_position({1, 1, 0});
  Collider::Box(*theirs, {1, 1});
  Entity* mine = w.Create("mine");
  mine->layer = home;
  mine->set_position({-1, -1, 0});
  Collider::Box(*mine, {1, 1});
  Entity* far = w.Create("far");
  far->layer = atk;
  far->set_position({6, 0, 0});
  Collider::Circle(*far, 0.5f);

  auto hits = w.BoxCast({0, 0}, {4, 4}, 0, {0, 0}, 0, mask_of(atk));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entity, theirs);
  EXPECT_EQ(w.BoxCast({0, 0}, {4, 4}, 0, {0, 0}, 0, mask_of(atk) | mask_of(home)).size(), 2u);
  EXPECT_TRUE(w.BoxCast({10, 10}, {4, 4}, 0, {0, 0}, 0, ~LayerMask{0}).empty());
  // Swept to the right it reaches the far circle too, nearest first.
  auto swept = w.BoxCast({0, 0}, {4, 4}, 0, {1, 0}, 5, mask_of(atk));
  ASSERT_EQ(swept.size(), 2u);
  EXPECT_EQ(swept[0].entity, theirs);
  EXPECT_EQ(swept[1].entity, far);
  EXPECT_NEAR(swept[1].distance, 3.5f, 0.05f);
}

TEST_F(PhysicsTest, DisabledColliderAndInactiveEntityLeavePhysics) {
  Entity* wall = w.Create("wall");
  auto* col = Collider::Box(*wall, {2, 2});
  EXPECT_EQ(w.BoxCast({0, 0}, {1, 1}, 0, {}, 0, ~LayerMask{0}).size(), 1u);
  col->set_enabled(false);
  EXPECT_TRUE(w.BoxCast({0, 0}, {1, 1}, 0, {}, 0, ~LayerMask{0}).empty());
  col->set_enabled(true);
  wall->SetActive(false);
  EXPECT_TRUE(w.BoxCast({0, 0}, {1, 1}, 0, {}, 0, ~LayerMask{0}).empty());
  wall->SetActive(true);
  EXPECT_EQ(w.BoxCast({0, 0}, {1, 1}, 0, {}, 0, ~LayerMask{0}).size(), 1u);
}

TEST_F(PhysicsTest, SensorSeesWhatItsLastRefreshSawAndFindsTheNearest) {
  Entity* me = w.Create("me");
  Collider::Circle(*me, 0.5f);  // its own collider is never detected
  auto* s = me->Add<Sensor>();
  s->radius = 10;
  s->filter = [](const Entity& e) { return e.tag == "Monster"; };
  auto make = [&](const char* name, Vec2 at, const char* tag) {
    Entity* e = w.Create(name);
    e->tag = tag;
    e->set_position({at.x, at.y, 0});
    Collider::Circle(*e, 0.5f, true);
    return e;
  };
  Entity* near = make("near", {3, 0}, "Monster");
  Entity* farther = make("farther", {-6, 0}, "Monster");
  make("tree", {1, 0}, "Wood");         // filtered out
  make("outside", {20, 0}, "Monster");  // beyond the radius
  w.Frame(0.02f);
  EXPECT_TRUE(s->detected().empty());  // nothing until a refresh
  s->Pulse();
  auto seen = s->detected();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(s->Nearest({0, 0}), near);
  EXPECT_EQ(s->Nearest({-5, 0}), farther);

  Entity* newcomer = make("newcomer", {0, 1}, "Monster");
  EXPECT_EQ(s->Nearest({0, 0}), near);  // not seen until the next pulse
  s->Pulse();
  EXPECT_EQ(s->Nearest({0, 0}), newcomer);

  w.Destroy(newcomer);
  w.Frame(0.02f);
  EXPECT_EQ(s->Nearest({0, 0}), near);  // a destroyed entity reads as absent
  EXPECT_EQ(s->detected().size(), 2u);
}

TEST_F(PhysicsTest, SensorRefreshPeriod) {
  Entity* me = w.Create("me");
  auto* s = me->Add<Sensor>();
  s->radius = 5;
  s->refresh_period = 0.5f;
  w.Frame(0.02f);
  Entity* e = w.Create("e");
  Collider::Circle(*e, 0.5f);
  for (int i = 0; i < 10; ++i) w.Frame(0.02f);
  EXPECT_TRUE(s->detected().empty());
  for (int i = 0; i < 20; ++i) w.Frame(0.02f);
  EXPECT_EQ(s->detected().size(), 1u);
}

// A collider on a rigid body is left alone by the sync once its fixture is in place; its body's
// sync passes on what changes: the entity turning off and on, a new layer, being destroyed.
TEST_F(PhysicsTest, ColliderOnABodyFollowsItsEntityOnceSettled) {
  Entity* e = ball("b", {0, 0}, {0, 0});
  auto* col = e->Get<Collider>();
  steps(3);
  ASSERT_NE(col->fixture(), nullptr);
  const auto query = [&] { w.BoxCast({50, 50}, {1, 1}, 0, {}, 0, 0); };  // any query syncs first

  const int hero = Layers::Index("Hero");
  e->layer = hero;
  steps(1);
  ASSERT_NE(col->fixture(), nullptr);
  EXPECT_EQ(col->fixture()->GetFilterData().categoryBits, 1u << hero);

  e->SetActive(false);
  steps(1);
  EXPECT_EQ(col->fixture(), nullptr);
  e->SetActive(true);
  steps(1);
  ASSERT_NE(col->fixture(), nullptr);
  EXPECT_EQ(col->fixture()->GetFilterData().categoryBits, 1u << hero);

  col->set_enabled(false);
  query();
  EXPECT_EQ(col->fixture(), nullptr);
  col->set_enabled(true);
  query();
  EXPECT_NE(col->fixture(), nullptr);

  w.Destroy(e);  // gone at the end of the next frame; out of Box2D at the next sync
  query();
  EXPECT_EQ(col->fixture(), nullptr);
}

// The live contacts' index against a plain map, over thousands of adds and removes in random
// order: every live one is found with its own value, every removed one is gone, through growth
// and through removals from the middle of long probe runs.
TEST(LiveContactsTest, FindsWhatIsLiveAndNothingElse) {
  std::vector<long> storage(4000);
  LiveContacts<long, int> live;
  std::map<const long*, int> want;
  std::mt19937 rng(11);
  for (int op = 0; op < 40000; ++op) {
    const long* key = &storage[rng() % storage.size()];
    if (want.count(key)) {
      ASSERT_TRUE(live.remove(key));
      want.erase(key);
      ASSERT_FALSE(live.remove(key));
    } else {
      live.add(key, op);
      want[key] = op;
    }
    if (op % 997 == 0) {
      ASSERT_EQ(live.size(), want.size());
      for (const long& k : storage) {
        const int* v = live.find(&k);
        const auto it = want.find(&k);
        ASSERT_EQ(v != nullptr, it != want.end());
        if (v) { ASSERT_EQ(*v, it->second); }
      }
    }
  }
  std::map<const long*, int> listed;
  for (const auto& e : live.entries()) listed[e.key] = e.value;
  EXPECT_EQ(listed, want);
}

// A crowd of overlapping triggers, half of it destroyed: every contact that ends takes its own
// entry with it, so each survivor goes on hearing exactly one persist event per live partner.
TEST_F(PhysicsTest, ContactsEndingInACrowdLeaveTheOthersReported) {
  std::vector<Entity*> crowd;
  std::vector<Recorder*> heard;
  for (int i = 0; i < 40; ++i) {
    Entity* e = w.Create("t" + std::to_string(i));
    e->set_position({static_cast<float>(i % 8) * 0.4f, static_cast<float>(i / 8) * 0.4f, 0});
    Collider::Circle(*e, 0.5f, true);
    heard.push_back(e->Add<Recorder>());
    crowd.push_back(e);
  }
  // Box2D meets two triggers only when one is on a dynamic body: every other one has one.
  for (size_t i = 0; i < crowd.size(); i += 2) crowd[i]->Add<Rigidbody>(Rigidbody::Type::dynamic);
  steps(2);
  const auto partners = [&](size_t i) {
    int n = 0;
    for (size_t j = 0; j < crowd.size(); ++j) {
      if (j == i || !crowd[j] || (i % 2 && j % 2)) continue;  // two bodiless triggers never meet
      const Vec3 a = crowd[i]->position(), b = crowd[j]->position();
      if (std::hypot(a.x - b.x, a.y - b.y) < 1.f) ++n;
    }
    return n;
  };
  for (size_t i = 0; i < crowd.size(); i += 3) {
    w.Destroy(crowd[i]);
    crowd[i] = nullptr;
    heard[i] = nullptr;
  }
  steps(2);  // gone at the end of the first, their contacts ended in the second's sync
  for (Recorder* r : heard)
    if (r) r->trigger_stay = 0;
  steps(1);
  for (size_t i = 0; i < crowd.size(); ++i)
    if (crowd[i]) { EXPECT_EQ(heard[i]->trigger_stay, partners(i)) << "trigger " << i; }
}

// A behaviour that overrides one contact handler and not the others keeps hearing that one, step
// after step, beside behaviours that override none and are no longer called.
namespace {
class EnterOnly : public Behaviour {
 public:
  int enters = 0;
  void OnTriggerEnter(const Contact&) override { ++enters; }
};
class StayOnly : public Behaviour {
 public:
  int stays = 0;
  void OnTriggerStay(const Contact&) override { ++stays; }
};
class Deaf : public Behaviour {};
}  // namespace

TEST_F(PhysicsTest, EachContactHandlerIsHeardWhereItIsOverridden) {
  Entity* a = ball("a", {0, 0}, {0, 0});
  a->Get<Collider>()->set_trigger(true);
  Entity* b = w.Create("b");
  Collider::Circle(*b, 0.5f, true);
  a->Add<Deaf>();
  auto* enter = a->Add<EnterOnly>();
  auto* stay = a->Add<StayOnly>();
  b->Add<Deaf>();
  auto* stay_b = b->Add<StayOnly>();
  steps(6);
  EXPECT_EQ(enter->enters, 1);
  EXPECT_EQ(stay->stays, 5);
  EXPECT_EQ(stay_b->stays, 5);
  b->set_position({5, 0, 0});
  steps(2);
  b->set_position({0.2f, 0, 0});
  steps(3);
  EXPECT_EQ(enter->enters, 2);
  EXPECT_EQ(stay->stays, 7);
}

// Persist events that neither side hears are no longer sent; a listener that joins during the
// contact (added, or switched on) hears them from its first step on.
TEST_F(PhysicsTest, AListenerJoiningDuringAContactHearsItsPersistEvents) {
  const auto pair = [&](float x) {
    Entity* a = ball("a", {x, 0}, {0, 0});
    a->Get<Collider>()->set_trigger(true);
    Entity* b = w.Create("b");
    b->set_position({x, 0, 0});
    Collider::Circle(*b, 0.5f, true);
    a->Add<Deaf>();
    b->Add<Deaf>();
    return std::pair{a, b};
  };
  Entity* b = pair(0).second;
  Entity* c = pair(10).first;
  auto* off = c->Add<StayOnly>();
  off->set_enabled(false);
  steps(4);  // each side heard once: none listens, or none that is on
  auto* added = b->Add<StayOnly>();
  steps(3);
  EXPECT_EQ(added->stays, 3);
  EXPECT_EQ(off->stays, 0);
  off->set_enabled(true);
  steps(2);
  EXPECT_EQ(off->stays, 2);
  EXPECT_EQ(added->stays, 5);
}

// A placement or speed that is not a number, from game code or a peer it trusted, never reaches
// Box2D (whose assertions would end the game): the world steps on, the body keeps its last
// placement, the fault is logged once per body, and a finite placement later is followed again.
namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct NotFinite {
  const char* name;
  bool rigid;       // a rigid body with a collider, else a collider alone (its own static body)
  bool from_start;  // put nowhere before its first step, else after it stood somewhere
  std::function<void(Entity&)> spoil;
};

void PrintTo(const NotFinite& c, std::ostream* os) { *os << c.name; }

class PhysicsNotFinite : public PhysicsTest, public ::testing::WithParamInterface<NotFinite> {};
}  // namespace

TEST_P(PhysicsNotFinite, NeverReachesBox2DAndIsLoggedOncePerBody) {
  const NotFinite& c = GetParam();
  LogCapture log;
  set_log_console(false);
  Entity* e = w.Create("spoiled");
  e->set_position({2, 1, 0});
  if (c.rigid) e->Add<Rigidbody>(Rigidbody::Type::dynamic);
  Collider::Circle(*e, 0.5f);
  Entity* other = ball("other", {-3, 0}, {1, 0});
  if (!c.from_start) steps(2);
  c.spoil(*e);
  steps(20);
  set_log_console(true);

  EXPECT_TRUE(std::isfinite(other->position().x));
  if (const Rigidbody* rb = e->Get<Rigidbody>(); rb && rb->body()) {
    const b2Vec2 p = rb->body()->GetPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(rb->body()->GetAngle()));
  }
  size_t lines = 0;
  for (const auto& l : log.lines())
    if (l.level == LogLevel::error && l.text.find("not finite") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1u);

  // Put somewhere again, it is in the world there.
  e->set_position({6, 0, 0});
  e->set_rotation(0);
  if (Rigidbody* rb = e->Get<Rigidbody>()) rb->set_velocity({0, 0});
  steps(2);
  const auto hits = w.OverlapCircle({6, 0}, 0.1f, ~LayerMask{0});
  EXPECT_NE(std::find(hits.begin(), hits.end(), e), hits.end());
}

INSTANTIATE_TEST_SUITE_P(Physics, PhysicsNotFinite,
                         ::testing::Values(NotFinite{"NaNPosition", true, false,
                                                     [](Entity& e) {
                                                       e.set_position({kNaN, 0, 0});
                                                     }},
                                           NotFinite{"InfinitePosition", true, false,
                                                     [](Entity& e) {
                                                       e.set_position({0, kInf, 0});
                                                     }},
                                           NotFinite{"NaNRotation", true, false,
                                                     [](Entity& e) { e.set_rotation(kNaN); }},
                                           NotFinite{"NaNPositionBeforeTheFirstStep", true, true,
                                                     [](Entity& e) {
                                                       e.set_position({kNaN, kNaN, 0});
                                                     }},
                                           NotFinite{"NaNVelocity", true, false,
                                                     [](Entity& e) {
                                                       e.Get<Rigidbody>()->set_velocity({kNaN, 0});
                                                     }},
                                           NotFinite{"InfiniteAngularVelocity", true, false,
                                                     [](Entity& e) { e.Get<Rigidbody>()->set_angular_velocity(kInf); }},
                                           NotFinite{"MoveToInfinity", true, false,
                                                     [](Entity& e) {
                                                       e.Get<Rigidbody>()->MovePosition({kInf, 0});
                                                     }},
                                           NotFinite{"StaticColliderAtNaN", false, false,
                                                     [](Entity& e) {
                                                       e.set_position({kNaN, 0, 0});
                                                     }},
                                           NotFinite{"StaticColliderAtNaNBeforeTheFirstStep", false, true,
                                                     [](Entity& e) {
                                                       e.set_position({0, kNaN, 0});
                                                     }}),
                         [](const auto& p) { return std::string(p.param.name); });

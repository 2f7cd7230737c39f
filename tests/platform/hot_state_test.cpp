// State the per-step passes read in their own way: whether a behaviour's entity is live (active
// and not being destroyed, kept on the behaviour itself), the settings of a rigid body changed
// after its Box2D body exists, and the world turn an entity takes from its body (with the body's
// own cosine and sine). Each table row changes one thing and checks what the game sees after.
#include "platform/world.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace plat;

namespace {

// Counts kept outside the behaviour, which is gone once its entity is destroyed.
struct Counts {
  int fixed = 0, update = 0, late = 0;
};
class CountingHooks : public Behaviour {
 public:
  explicit CountingHooks(Counts& c) : c_(c) {}
  void FixedUpdate() override { ++c_.fixed; }
  void Update() override { ++c_.update; }
  void LateUpdate() override { ++c_.late; }

 private:
  Counts& c_;
};

// Destroys an entity from its Update, before the other behaviours' LateUpdate.
class DestroyInUpdate : public Behaviour {
 public:
  Entity* target = nullptr;
  void Update() override {
    if (target) world().Destroy(target);
    target = nullptr;
  }
};

struct Tree {
  World& w;
  Entity* parent;
  Entity* child;
  Counts counts{};  // the child's hooks (or those of the behaviour a row adds instead)
  int total() const { return counts.fixed + counts.update + counts.late; }
};

struct LiveCase {
  const char* name;
  std::function<void(Tree&)> change;  // after a first frame in which the child's hooks ran
  bool runs;                          // the child's hooks run in the frame after the change
};

class EntityLiveTest : public ::testing::TestWithParam<LiveCase> {
 protected:
  Templates templates;
  Scenes scenes;
};

TEST_P(EntityLiveTest, PerFrameHooksRunExactlyWhileTheEntityIsLive) {
  World w(templates, scenes);
  Tree t{w, w.Create("parent"), nullptr};
  t.child = w.Create("child", t.parent);
  t.child->Add<CountingHooks>(t.counts);
  w.Frame(World::kFixedStep);
  ASSERT_EQ(t.total(), 3);
  GetParam().change(t);
  const int before = t.total();
  w.Frame(World::kFixedStep);
  if (GetParam().runs)
    EXPECT_EQ(t.total() - before, 3);
  else
    EXPECT_EQ(t.total(), before);
}

INSTANTIATE_TEST_SUITE_P(Changes, EntityLiveTest,
                         ::testing::Values(LiveCase{"Nothing", [](Tree&) {}, true},
                                           LiveCase{"EntityOff", [](Tree& tr) { tr.child->SetActive(false); }, false},
                                           LiveCase{"EntityOffAndOn",
                                                    [](Tree& tr) {
                                                      tr.child->SetActive(false);
                                                      tr.child->SetActive(true);
                                                    },
                                                    true},
                                           LiveCase{"ParentOff", [](Tree& tr) { tr.parent->SetActive(false); }, false},
                                           LiveCase{"ParentOffThenOn",
                                                    [](Tree& tr) {
                                                      tr.parent->SetActive(false);
                                                      tr.w.Frame(World::kFixedStep);
                                                      tr.parent->SetActive(true);
                                                    },
                                                    true},
                                           LiveCase{"MovedUnderAnInactiveEntity",
                                                    [](Tree& tr) {
                                                      Entity* off = tr.w.Create("off");
                                                      off->SetActive(false);
                                                      tr.child->SetParent(off);
                                                    },
                                                    false},
                                           LiveCase{"MovedOutFromUnderAnInactiveParent",
                                                    [](Tree& tr) {
                                                      tr.parent->SetActive(false);
                                                      tr.w.Frame(World::kFixedStep);
                                                      tr.child->SetParent(nullptr);
                                                    },
                                                    true},
                                           LiveCase{"ParentDestroyed", [](Tree& tr) { tr.w.Destroy(tr.parent); },
                                                    false},
                                           LiveCase{"NewBehaviourOnAnEntityUnderAnInactiveParent",
                                                    [](Tree& tr) {
                                                      tr.parent->SetActive(false);
                                                      tr.counts = {};
                                                      tr.w.Create("late", tr.parent)->Add<CountingHooks>(tr.counts);
                                                    },
                                                    false},
                                           LiveCase{"NewBehaviourOnAnEntityBeingDestroyed",
                                                    [](Tree& tr) {
                                                      tr.w.Destroy(tr.child);
                                                      tr.counts = {};
                                                      tr.child->Add<CountingHooks>(tr.counts);
                                                    },
                                                    false}),
                         [](const ::testing::TestParamInfo<LiveCase>& i) { return std::string(i.param.name); });

// Destroyed in the middle of a frame: the passes after the destroy leave it out (it is gone at
// the end of the frame).
TEST(EntityLive, DestroyedDuringUpdateMissesTheRestOfThatFrame) {
  Templates templates;
  Scenes scenes;
  World w(templates, scenes);
  auto* killer = w.Create("killer")->Add<DestroyInUpdate>();
  Entity* victim = w.Create("victim");
  Counts counts;
  w.Create("child", victim)->Add<CountingHooks>(counts);
  w.Frame(World::kFixedStep);
  killer->target = victim;
  w.Frame(World::kFixedStep);
  EXPECT_EQ(counts.fixed, 2);
  EXPECT_EQ(counts.update, 1);  // its Update comes after the killer's in the pass
  EXPECT_EQ(counts.late, 1);
  EXPECT_EQ(w.Find("child"), nullptr);
}

// ---------------------------------------------------------------- rigid bodies

struct BodyStateCase {
  const char* name;
  std::function<void(Entity&, Rigidbody&)> change;
  bool enabled;
  bool fixed_rotation;
  float damping;
};

class BodyStateTest : public ::testing::TestWithParam<BodyStateCase> {
 protected:
  Templates templates;
  Scenes scenes;
};

TEST_P(BodyStateTest, SettingsChangedAfterTheBodyExistsReachBox2D) {
  World w(templates, scenes);
  Entity* e = w.Create("body");
  auto* rb = e->Add<Rigidbody>(Rigidbody::Type::dynamic);
  rb->linear_damping = 2;
  Collider::Circle(*e, 0.5f);
  w.Frame(World::kFixedStep);
  ASSERT_NE(rb->body(), nullptr);
  GetParam().change(*e, *rb);
  w.Frame(World::kFixedStep);
  w.Frame(World::kFixedStep);
  const b2Body* b = rb->body();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->IsEnabled(), GetParam().enabled);
  EXPECT_EQ(b->IsFixedRotation(), GetParam().fixed_rotation);
  EXPECT_FLOAT_EQ(b->GetLinearDamping(), GetParam().damping);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BodyStateTest,
    ::testing::Values(
        BodyStateCase{"Nothing", [](Entity&, Rigidbody&) {}, true, true, 2},
        BodyStateCase{"Damping", [](Entity&, Rigidbody& rb) { rb.linear_damping = 5; }, true, true, 5},
        BodyStateCase{"FreeRotation", [](Entity&, Rigidbody& rb) { rb.fixed_rotation = false; }, true, false, 2},
        BodyStateCase{"EntityOff", [](Entity& e, Rigidbody&) { e.SetActive(false); }, false, true, 2},
        BodyStateCase{"BodyDisabled", [](Entity&, Rigidbody& rb) { rb.set_enabled(false); }, false, true, 2},
        BodyStateCase{"OffThenOn",
                      [](Entity& e, Rigidbody&) {
                        e.SetActive(false);
                        e.world().Frame(World::kFixedStep);
                        e.SetActive(true);
                      },
                      true, true, 2},
        BodyStateCase{"DampingChangedWhileOff",
                      [](Entity& e, Rigidbody& rb) {
                        e.SetActive(false);
                        e.world().Frame(World::kFixedStep);
                        rb.linear_damping = 7;
                        rb.fixed_rotation = false;
                        e.world().Frame(World::kFixedStep);
                        e.SetActive(true);
                      },
                      true, false, 7}),
    [](const ::testing::TestParamInfo<BodyStateCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- turns taken from the body

struct TurnCase {
  float parent_degrees;
  float spin_degrees_per_second;
};

class BodyTurnTest : public ::testing::TestWithParam<TurnCase> {
 protected:
  Templates templates;
  Scenes scenes;
};

// A spinning body under a turned parent: its entity's world turn is the body's, and what hangs
// under the entity is placed by that same turn (its cosine and sine, not only its degrees).
TEST_P(BodyTurnTest, EntityUnderATurnedParentTakesTheBodysTurn) {
  World w(templates, scenes);
  Entity* parent = w.Create("parent");
  parent->set_position({3, -2, 0});
  parent->set_rotation(GetParam().parent_degrees);
  Entity* e = w.Create("spinner", parent);
  e->set_local_position({1, 1, 0});
  auto* rb = e->Add<Rigidbody>(Rigidbody::Type::dynamic);
  rb->fixed_rotation = false;
  Collider::Circle(*e, 0.5f);
  Entity* arm = w.Create("arm", e);
  arm->set_local_position({2, 0, 0});
  w.Frame(World::kFixedStep);
  rb->set_angular_velocity(GetParam().spin_degrees_per_second);
  for (int i = 0; i < 20; ++i) w.Frame(World::kFixedStep);
  const b2Body* b = rb->body();
  ASSERT_NE(b, nullptr);
  const float turn = b->GetAngle();
  EXPECT_NEAR(std::remainder(e->rotation() * b2_pi / 180.f - turn, 2 * b2_pi), 0.f, 1e-4f);
  const Vec3 at = e->position();
  EXPECT_NEAR(at.x, b->GetPosition().x, 1e-4f);
  EXPECT_NEAR(at.y, b->GetPosition().y, 1e-4f);
  const Vec3 tip = arm->position();
  EXPECT_NEAR(tip.x, at.x + 2 * std::cos(turn), 1e-4f);
  EXPECT_NEAR(tip.y, at.y + 2 * std::sin(turn), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Turns, BodyTurnTest,
                         ::testing::Values(TurnCase{0, 90}, TurnCase{30, 90}, TurnCase{-120, -200}, TurnCase{200, 45},
                                           TurnCase{90, 0}));

}  // namespace

// A behaviour that leaves the late pass misses it from the next frame on, and one that comes back
// runs in its place among the others, in creation order, however the leaves and returns fall.
namespace {
class LateOrder : public Behaviour {
 public:
  LateOrder(std::string& trace, char name) : trace_(trace), name_(name) {}
  void LateUpdate() override { trace_ += name_; }

 private:
  std::string& trace_;
  char name_;
};
}  // namespace

TEST(LatePass, BehavioursLeaveAndComeBackInCreationOrder) {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  std::string trace;
  std::vector<LateOrder*> b;
  for (char c : std::string("abcde")) b.push_back(w.Create(std::string(1, c))->Add<LateOrder>(trace, c));
  const auto frame = [&] {
    trace.clear();
    w.Frame(World::kFixedStep);
    return trace;
  };
  EXPECT_EQ(frame(), "abcde");
  b[1]->SetLateUpdateActive(false);
  b[3]->SetLateUpdateActive(false);
  EXPECT_EQ(frame(), "ace");
  EXPECT_EQ(frame(), "ace");
  b[3]->SetLateUpdateActive(true);
  EXPECT_EQ(frame(), "acde");
  b[1]->SetLateUpdateActive(true);
  b[1]->SetLateUpdateActive(false);  // changed its mind before the pass
  b[0]->SetLateUpdateActive(false);
  b[0]->SetLateUpdateActive(true);  // never left
  EXPECT_EQ(frame(), "acde");
  b[1]->SetLateUpdateActive(true);
  b[1]->SetLateUpdateActive(true);  // once is enough
  EXPECT_EQ(frame(), "abcde");
  b[4]->SetLateUpdateActive(false);
  frame();
  b[4]->SetLateUpdateActive(true);
  w.Destroy(&b[4]->entity());  // gone before it is back: never run again
  EXPECT_EQ(frame(), "abcd");
  EXPECT_EQ(frame(), "abcd");
}

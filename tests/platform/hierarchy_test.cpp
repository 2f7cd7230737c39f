// Transform hierarchy: set-parent with and without keeping placement, sibling indexes, activity.
#include "platform/world.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {
// Entities are placed, re-parented, removed and deactivated in a bare world, and their world and
// local placement, sibling order and visibility to tag search are checked. Positions and angles
// are compared with a tolerance, because they pass through rotations in floating point. Most
// checks read the result at once; only a destroyed child needs a frame before it leaves its
// parent.
void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-4);
  EXPECT_NEAR(a.y, b.y, 1e-4);
  EXPECT_NEAR(a.z, b.z, 1e-4);
}
// The world is built from the two registries, so they must stay declared before it.
struct HierarchyTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
};
}  // namespace

TEST_F(HierarchyTest, SetParentKeepingWorldPlacement) {
  Entity* p = w.Create("p");
  p->set_position({10, 0, 0});
  p->set_rotation(90);
  Entity* c = w.Create("c");
  c->set_position({10, 5, 0});
  c->set_rotation(30);
  c->SetParent(p, true);
  expect_near(c->position(), {10, 5, 0});
  EXPECT_NEAR(c->rotation(), 30, 1e-4);
  expect_near(c->local_position(), {5, 0, 0});  // parent faces +y, so world +y is its local +x
  // The local angle is the child's minus the parent's: 30 - 90 = -60.
  EXPECT_NEAR(c->local_rotation(), -60, 1e-4);
  p->set_position({0, 0, 0});  // now it moves with its parent
  expect_near(c->position(), {0, 5, 0});
}

TEST_F(HierarchyTest, SetParentKeepingLocalPlacement) {
  Entity* p = w.Create("p");
  p->set_position({10, 0, 0});
  p->set_rotation(90);
  Entity* c = w.Create("c");
  c->set_position({1, 0, 0});
  // The old world values become local ones: (1, 0, 0) turned by 90 degrees is (0, 1, 0), and
  // adding the parent's (10, 0, 0) gives (10, 1, 0).
  c->SetParent(p, false);
  expect_near(c->local_position(), {1, 0, 0});
  expect_near(c->position(), {10, 1, 0});
  EXPECT_NEAR(c->rotation(), 90, 1e-4);
  c->SetParent(nullptr, true);
  expect_near(c->position(), {10, 1, 0});
  EXPECT_EQ(p->child_count(), 0);
}

// A turn's cosine and sine are made only when a placement is composed from them. Placements read
// between turns, at every depth, stand where the latest turns put them.
TEST_F(HierarchyTest, PlacementsUnderTurnsReadBetweenTheTurnsFollowTheLatest) {
  Entity* a = w.Create("a");
  Entity* b = w.Create("b");
  Entity* c = w.Create("c");
  b->SetParent(a, false);
  c->SetParent(b, false);
  b->set_local_position({1, 0, 0});
  c->set_local_position({1, 0, 0});
  struct Turn {
    Entity* who;
    float local_degrees;
    Vec3 b_at, c_at;
  };
  const Turn turns[] = {
      {a, 90, {0, 1, 0}, {0, 2, 0}},
      {a, 180, {-1, 0, 0}, {-2, 0, 0}},
      {b, 90, {-1, 0, 0}, {-1, -1, 0}},  // c turns with b, a quarter more than a's half turn
      {a, 0, {1, 0, 0}, {1, 1, 0}},
  };
  for (const Turn& t : turns) {
    t.who->set_local_rotation(t.local_degrees);
    expect_near(b->position(), t.b_at);
    expect_near(c->position(), t.c_at);
    expect_near(c->transform_point({1, 0, 0}), c->position() + (c->position() - b->position()));
  }
}

TEST_F(HierarchyTest, SiblingIndexesCloseUpAfterARemoval) {
  Entity* box = w.Create("heroes");
  Entity* h[4];
  for (int i = 0; i < 4; ++i) h[i] = w.Create("h" + std::to_string(i), box);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i]->sibling_index(), i);
  // Destruction is deferred, so the frame that follows is what closes the gap, even with no time
  // passing.
  w.Destroy(h[1]);
  w.Frame(0.f);
  ASSERT_EQ(box->child_count(), 3);
  EXPECT_EQ(h[0]->sibling_index(), 0);
  EXPECT_EQ(h[2]->sibling_index(), 1);
  EXPECT_EQ(h[3]->sibling_index(), 2);
  EXPECT_EQ(box->child(1), h[2]);
  // Re-parenting under the same parent moves it last.
  h[0]->SetParent(box);
  EXPECT_EQ(h[0]->sibling_index(), 2);
  EXPECT_EQ(box->Find("h3"), h[3]);
}

TEST_F(HierarchyTest, ParentCannotGoUnderItsOwnChild) {
  Entity* a = w.Create("a");
  Entity* b = w.Create("b", a);
  // The request that would form a cycle is ignored and both links stay as they were.
  a->SetParent(b);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(b->parent(), a);
}

TEST_F(HierarchyTest, InactiveParentMakesTheSubtreeInactiveAndHidesItFromTagSearch) {
  Entity* a = w.Create("a");
  Entity* b = w.Create("b", a);
  b->tag = "Hero";
  a->SetActive(false);
  // The child's own flag is untouched, which is why reactivating the parent is enough to bring it
  // back.
  EXPECT_TRUE(b->active_self());
  EXPECT_FALSE(b->active_in_hierarchy());
  EXPECT_EQ(w.FindWithTag("Hero"), nullptr);
  EXPECT_EQ(w.CountTags().at("Hero"), 1);  // counted, active or not
  a->SetActive(true);
  EXPECT_EQ(w.FindWithTag("Hero"), b);
}

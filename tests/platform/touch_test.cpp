// Fingers on the on-screen controls: the stick's axes and active state, the attack button, the
// pointer on the field, and what each finger's lifting releases.
#include "platform/input.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

// A 1280 x 720 window with the stick bottom left and the attack button bottom right, as drawn.
class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override { layout(); }
  void layout() {
    touch.BeginLayout();
    touch.AddStick("Move", {30, 530, 160, 160});  // centre (110, 610), radius 80 px
    touch.AddButton("Atk", {1140, 580, 110, 110});
    touch.AddInterface({500, 0, 280, 60});  // a panel along the top
  }
  // What the game reads after the next frame starts.
  Input& frame() {
    in.BeginFrame();
    return in;
  }

  TouchControls touch;
  Input in;
};

TEST_F(TouchTest, StickAxesFollowTheFingerOffsetWithinTheStick) {
  struct Case {
    const char* what;
    Vec2 down;
    Vec2 moved;
    float h, v;
  };
  const Case cases[] = {
      {"centre", {110, 610}, {110, 610}, 0.f, 0.f},
      {"half right", {110, 610}, {150, 610}, 0.5f, 0.f},
      {"full up (screen y falls)", {110, 610}, {110, 530}, 0.f, 1.f},
      {"down left", {100, 600}, {70, 650}, -0.5f, -0.5f},
      {"far outside clamps to unit length", {110, 610}, {110 + 300, 610 + 400}, 0.6f, -0.8f},
      {"landing on the rim margin", {25, 610}, {30, 610}, -1.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input fresh;
    in = fresh;
    touch.Cancel(in);
    touch.FingerDown(1, c.down, {}, in);
    touch.FingerMove(1, c.moved, {}, in);
    Input& r = frame();
    EXPECT_TRUE(r.GetButton("Move"));
    EXPECT_NEAR(r.GetAxis("Move Horizontal"), c.h, 1e-4f);
    EXPECT_NEAR(r.GetAxis("Move Vertical"), c.v, 1e-4f);
    EXPECT_FALSE(r.GetButton("Fire1")) << "a finger on the stick is not the pointer";
    touch.FingerUp(1, c.moved, {}, in);
    Input& after = frame();
    EXPECT_FALSE(after.GetButton("Move"));
    EXPECT_EQ(after.GetAxis("Move Horizontal"), 0.f);
    EXPECT_EQ(after.GetAxis("Move Vertical"), 0.f);
  }
}

TEST_F(TouchTest, EachFingerDrivesWhatItLandedOn) {
  // Stick, then attack, then the field: three fingers at once, each released on its own.
  touch.FingerDown(1, {110, 610}, {}, in);
  touch.FingerDown(2, {1190, 630}, {}, in);
  touch.FingerDown(3, {640, 360}, {4.f, -2.f}, in);
  Input& r = frame();
  EXPECT_TRUE(r.GetButton("Move"));
  EXPECT_TRUE(r.GetButton("Atk"));
  EXPECT_TRUE(r.GetButtonDown("Fire1"));
  EXPECT_FLOAT_EQ(r.pointer_world().x, 4.f);
  EXPECT_FLOAT_EQ(r.pointer_screen().y, 360.f);

  // The stick finger slides onto the attack button: it still steers, it does not attack twice.
  touch.FingerMove(1, {1190, 610}, {}, in);
  touch.FingerUp(2, {1190, 630}, {}, in);
  Input& r2 = frame();
  EXPECT_FALSE(r2.GetButton("Atk"));
  EXPECT_TRUE(r2.GetButton("Move"));
  EXPECT_FLOAT_EQ(r2.GetAxis("Move Horizontal"), 1.f);
  EXPECT_TRUE(r2.GetButton("Fire1"));

  touch.FingerUp(1, {1190, 610}, {}, in);
  Input& r3 = frame();
  EXPECT_FALSE(r3.GetButton("Move"));
  EXPECT_TRUE(r3.GetButton("Fire1")) << "the field finger is still down";
}

TEST_F(TouchTest, FieldFingerDragsThePointerAndLiftingIsTheRelease) {
  touch.FingerDown(7, {600, 300}, {1, 1}, in);
  frame();
  touch.FingerMove(7, {700, 320}, {3, 2}, in);
  Input& held = frame();
  EXPECT_TRUE(held.GetButton("Fire1"));
  EXPECT_FLOAT_EQ(held.pointer_world().x, 3.f);
  EXPECT_FALSE(held.pointer_over_ui());

  // A second finger on the field while the first is down neither moves the pointer nor releases it.
  touch.FingerDown(8, {200, 200}, {-9, -9}, in);
  touch.FingerUp(8, {200, 200}, {-9, -9}, in);
  EXPECT_FLOAT_EQ(frame().pointer_world().x, 3.f);

  touch.FingerUp(7, {720, 330}, {3.5f, 2.5f}, in);
  Input& up = frame();
  EXPECT_TRUE(up.GetButtonUp("Fire1"));
  EXPECT_FLOAT_EQ(up.pointer_world().x, 3.5f) << "the release happens where the finger lifted";
}

TEST_F(TouchTest, InterfaceFingerIsLeftToTheWidgets) {
  touch.FingerDown(1, {600, 30}, {7, 8}, in);
  Input& r = frame();
  EXPECT_TRUE(r.pointer_over_ui());
  EXPECT_FALSE(r.GetButton("Fire1"));
  // The pointer is where the finger landed, so a ghost a build slot makes starts under it.
  EXPECT_FLOAT_EQ(r.pointer_world().x, 7.f);
  EXPECT_FLOAT_EQ(r.pointer_screen().y, 30.f);
  touch.FingerUp(1, {600, 30}, {}, in);
  EXPECT_FALSE(frame().pointer_over_ui());
}

TEST_F(TouchTest, ControlsTakeTheFingerOverAnInterfaceElementDrawnOnTop) {
  // A panel's button drawn after the stick, over its centre (as a recruit panel can be on a phone).
  touch.AddInterface({82, 572, 64, 64});
  touch.FingerDown(1, {110, 610}, {}, in);
  Input& r = frame();
  EXPECT_TRUE(r.GetButton("Move"));
  EXPECT_FALSE(r.pointer_over_ui());
  // Outside the stick and its margin, the panel's button has the finger.
  touch.AddInterface({300, 572, 64, 64});
  touch.FingerDown(2, {330, 600}, {}, in);
  EXPECT_TRUE(frame().pointer_over_ui());
}

TEST_F(TouchTest, HiddenControlsTakeNoNewFingersButKeepHeldOnes) {
  touch.FingerDown(1, {110, 610}, {}, in);
  // Next frame the controls are hidden (nothing added): the held stick stays until lifted, and a
  // finger where the button was is on the field.
  touch.BeginLayout();
  touch.FingerMove(1, {190, 610}, {}, in);
  touch.FingerDown(2, {1190, 630}, {}, in);
  Input& r = frame();
  EXPECT_TRUE(r.GetButton("Move"));
  EXPECT_FLOAT_EQ(r.GetAxis("Move Horizontal"), 1.f);
  EXPECT_FALSE(r.GetButton("Atk"));
  EXPECT_TRUE(r.GetButton("Fire1"));

  touch.Cancel(in);
  Input& gone = frame();
  EXPECT_FALSE(gone.GetButton("Move"));
  EXPECT_FALSE(gone.GetButton("Fire1"));
  EXPECT_FALSE(touch.any_finger());
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// The knob a held stick shows follows its finger inside the stick's circle; the controls, not the
// field or a panel, are what a finger (or the mouse of the phone layout) would take.
TEST_F(TouchTest, KnobFollowsTheFingerInsideTheStickAndOnlyTheControlsCount) {
  Vec2 knob;
  EXPECT_FALSE(touch.Knob("Move", &knob)) << "no finger, no knob";
  touch.FingerDown(1, {110, 610}, {}, in);
  ASSERT_TRUE(touch.Knob("Move", &knob));
  EXPECT_FLOAT_EQ(knob.x, 110);
  touch.FingerMove(1, {150, 600}, {}, in);
  ASSERT_TRUE(touch.Knob("Move", &knob));
  EXPECT_FLOAT_EQ(knob.x, 150);
  EXPECT_FLOAT_EQ(knob.y, 600);
  touch.FingerMove(1, {110 + 400, 610}, {}, in);  // far right: the knob stays on the rim
  ASSERT_TRUE(touch.Knob("Move", &knob));
  EXPECT_FLOAT_EQ(knob.x, 110 + 80);
  EXPECT_FLOAT_EQ(knob.y, 610);
  touch.FingerUp(1, {510, 610}, {}, in);
  EXPECT_FALSE(touch.Knob("Move", &knob));
  EXPECT_TRUE(touch.OnControl({110, 610}));
  EXPECT_TRUE(touch.OnControl({1190, 630}));
  EXPECT_FALSE(touch.OnControl({600, 30})) << "a panel";
  EXPECT_FALSE(touch.OnControl({640, 300})) << "the field";
}

}  // namespace
}  // namespace plat

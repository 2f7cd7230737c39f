// Input by name: buttons ("Fire1"), axes ("Horizontal", "Vertical"), keys by name ("W", "Space"),
// the pointer in world space and whether it is over an interface element. The desktop and touch
// layers feed it from real devices; tests and scripts inject the same names.
#pragma once
#include "platform/types.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Input {
 public:
  // Called by the world at the start of each frame: what changed since the last frame becomes
  // "down" or "up" for this frame. A press fed since the last frame counts as held for this frame
  // even when it was released again before it (a key tapped faster than a frame): "down" now,
  // "up" the frame after.
  void BeginFrame();

  bool GetButton(std::string_view name) const;      // held
  bool GetButtonDown(std::string_view name) const;  // pressed this frame
  bool GetButtonUp(std::string_view name) const;    // released this frame
  float GetAxis(std::string_view name) const;       // -1..1
  bool GetKey(std::string_view key) const { return GetButton(key); }
  bool GetKeyDown(std::string_view key) const { return GetButtonDown(key); }

  Vec2 pointer_world() const { return pointer_world_; }
  Vec2 pointer_screen() const { return pointer_screen_; }  // pixels from the top left
  bool pointer_over_ui() const { return pointer_over_ui_; }

  // Feeding (devices, touch controls, scripts, tests).
  void SetButton(std::string_view name, bool held);
  void SetAxis(std::string_view name, float value);
  void SetPointer(Vec2 screen, Vec2 world) {
    pointer_screen_ = screen;
    pointer_world_ = world;
  }
  void SetPointerOverUi(bool over) { pointer_over_ui_ = over; }
  void Clear();

 private:
  // held: as last fed; pressed: went down since the last BeginFrame; was/now: the last two frames.
  struct Button {
    bool held = false, pressed = false, was = false, now = false;
  };
  std::map<std::string, Button, std::less<>> buttons_;
  std::map<std::string, float, std::less<>> axes_;
  Vec2 pointer_world_{}, pointer_screen_{};
  bool pointer_over_ui_ = false;
};

// The on-screen touch controls: fingers become named input. A finger that lands on a joystick
// holds it (button NAME held, axes "NAME Horizontal" and "NAME Vertical" from the finger's offset
// from the stick's centre, -1..1, up positive) until it lifts, wherever it slides meanwhile; a finger
// on a button holds that button until it lifts; a finger on another interface element is left to the
// widgets (the pointer moves there without "Fire1" and counts as over the interface); the first finger anywhere else on the field
// is the pointer with "Fire1" held, so it drags what the pointer drags and its lifting is the release.
//
//   TouchControls touch;
//   touch.BeginLayout();
//   touch.AddStick("Move", {30, 530, 160, 160});   // where the display drew them this frame
//   touch.AddButton("Atk", {1140, 580, 110, 110});
//   touch.FingerDown(finger, pixel, world_point, input);
//
// Positions are window pixels from the top left. The areas take fingers a margin beyond what is
// drawn, so a thumb that lands on the rim still counts; where a joystick or button overlaps another
// interface element, the joystick or button takes the finger.
class TouchControls {
 public:
  struct Area {
    float x = 0, y = 0, w = 0, h = 0;
  };
  static constexpr float kMargin = 0.25f;  // of the control's smaller side, added on every edge

  // Starts this frame's layout: controls not added again take no new fingers (a finger already
  // on one keeps it until it lifts).
  void BeginLayout();
  void AddStick(std::string name, Area pixels);
  void AddButton(std::string name, Area pixels);
  void AddInterface(Area pixels);  // an interface element that takes its own fingers

  void FingerDown(long long finger, Vec2 pixel, Vec2 world, Input& in);
  void FingerMove(long long finger, Vec2 pixel, Vec2 world, Input& in);
  void FingerUp(long long finger, Vec2 pixel, Vec2 world, Input& in);
  // Lifts every finger (the window lost focus, the application went to the background).
  void Cancel(Input& in);

  bool any_finger() const { return !fingers_.empty(); }
  // Whether a finger landing at `pixel` would take a joystick or a button (not the field or a widget).
  bool OnControl(Vec2 pixel) const;
  // Where the finger holding joystick `name` is, kept inside the stick's circle; false when none holds it.
  bool Knob(std::string_view name, Vec2* pixel) const;

 private:
  enum class Kind { stick, button, interface };
  struct Control {
    Kind kind;
    std::string name;
    Area area;
  };
  struct Finger {
    long long id;
    Kind kind;
    std::string name;
    Area area;
    bool pointer = false;
    Vec2 at{};
  };
  const Control* hit(Vec2 pixel) const;
  Finger* find(long long id);
  static void set_stick(const Finger& f, Vec2 pixel, Input& in);
  void release(const Finger& f, Input& in);
  std::vector<Control> controls_;
  std::vector<Finger> fingers_;
};

}  // namespace plat

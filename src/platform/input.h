// Input by name: buttons ("Fire1"), axes ("Horizontal", "Vertical"), keys by name ("W", "Space"),
// the pointer in world space and whether it is over an interface element. The desktop and touch
// layers feed it from real devices; tests and scripts inject the same names.
#pragma once
#include "platform/types.h"

#include <map>
#include <string>
#include <string_view>

namespace plat {

class Input {
 public:
  // Called by the world at the start of each frame: what changed since the last frame becomes
  // "down" or "up" for this frame.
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
  void SetPointer(Vec2 screen, Vec2 world) { pointer_screen_ = screen; pointer_world_ = world; }
  void SetPointerOverUi(bool over) { pointer_over_ui_ = over; }
  void Clear();

 private:
  struct Button { bool held = false, was = false, now = false; };
  std::map<std::string, Button, std::less<>> buttons_;
  std::map<std::string, float, std::less<>> axes_;
  Vec2 pointer_world_{}, pointer_screen_{};
  bool pointer_over_ui_ = false;
};

}  // namespace plat

/*
 * Turns button state that can change between frames into answers that stay fixed for a frame. The
 * setter changes `held`, BeginFrame samples it into `now` after saving the last sample in `was`,
 * and the button queries compare those two. Axes skip this step and read back at once.
 */
#include "platform/input.h"

#include <algorithm>

namespace plat {

void Input::BeginFrame() {
  for (auto& [name, b] : buttons_) {
    b.was = b.now;
    b.now = b.held;
  }
}

bool Input::GetButton(std::string_view name) const {
  auto it = buttons_.find(name);
  return it != buttons_.end() && it->second.now;
}
bool Input::GetButtonDown(std::string_view name) const {
  auto it = buttons_.find(name);
  return it != buttons_.end() && it->second.now && !it->second.was;
}
bool Input::GetButtonUp(std::string_view name) const {
  auto it = buttons_.find(name);
  return it != buttons_.end() && !it->second.now && it->second.was;
}
float Input::GetAxis(std::string_view name) const {
  auto it = axes_.find(name);
  return it == axes_.end() ? 0.f : it->second;
}

void Input::SetButton(std::string_view name, bool held) {
  auto it = buttons_.find(name);
  // The lookup takes the view as it is; a string is built just for a new name.
  if (it == buttons_.end()) it = buttons_.emplace(std::string(name), Button{}).first;
  it->second.held = held;
}
void Input::SetAxis(std::string_view name, float value) {
  auto it = axes_.find(name);
  if (it == axes_.end()) it = axes_.emplace(std::string(name), 0.f).first;
  it->second = std::clamp(value, -1.f, 1.f);
}
// A button that was down reports no release afterwards, because its record is gone.
void Input::Clear() {
  buttons_.clear();
  axes_.clear();
  pointer_over_ui_ = false;
}

}  // namespace plat

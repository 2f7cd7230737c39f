/*
 * Turns raw button, axis and touch events into input state that is polled by name. Button changes
 * gather between frames and show in the queries only after the next BeginFrame, while axis values
 * take effect at once. The touch half is rebuilt as a list of screen areas, and each finger is
 * bound on landing to the area it hit. From then on its moves and release are written into the
 * same Input under that control's name, or as the pointer with "Fire1" when it landed on no
 * control.
 */
#include "platform/input.h"

#include <algorithm>
#include <cmath>

namespace plat {

void Input::BeginFrame() {
  for (auto& [name, b] : buttons_) {
    // Released and pressed again between two frames: the new press still goes down this frame.
    b.was = b.pressed && b.now ? false : b.now;
    // A tap that starts and ends between two frames leaves held false but pressed true, so the
    // button still reads as down for one frame and as up on the next.
    b.now = b.held || b.pressed;
    b.pressed = false;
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
  if (it == buttons_.end()) it = buttons_.emplace(std::string(name), Button{}).first;
  // Only the change from up to down counts as a press, so repeated calls with true while it is
  // held do not fire GetButtonDown again.
  if (held && !it->second.held) it->second.pressed = true;
  it->second.held = held;
}
void Input::SetAxis(std::string_view name, float value) {
  auto it = axes_.find(name);
  if (it == axes_.end()) it = axes_.emplace(std::string(name), 0.f).first;
  it->second = std::clamp(value, -1.f, 1.f);
}
void Input::Clear() {
  buttons_.clear();
  axes_.clear();
  pointer_over_ui_ = false;
}

}  // namespace plat

namespace plat {

// Fingers keep their own copy of the name and area, so clearing the layout in mid-touch does not
// let go of a control.
void TouchControls::BeginLayout() { controls_.clear(); }
void TouchControls::AddStick(std::string name, Area a) { controls_.push_back({Kind::stick, std::move(name), a}); }
void TouchControls::AddButton(std::string name, Area a) { controls_.push_back({Kind::button, std::move(name), a}); }
void TouchControls::AddInterface(Area a) { controls_.push_back({Kind::interface, {}, a}); }

// The control under the finger. The joystick and the buttons come before any interface element
// they overlap, since a thumb rests on them without looking; among equals the last added wins, as
// the last drawn is on top.
const TouchControls::Control* TouchControls::hit(Vec2 p) const {
  const Control* found = nullptr;
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    const Area& a = it->area;
    // Sticks and buttons catch touches a little outside their area, in proportion to its shorter
    // side; interface areas are exact.
    const float m = it->kind == Kind::interface ? 0.f : kMargin * std::min(a.w, a.h);
    if (p.x < a.x - m || p.x > a.x + a.w + m || p.y < a.y - m || p.y > a.y + a.h + m) continue;
    if (it->kind != Kind::interface) return &*it;
    // Remembers the topmost interface area but keeps searching, since a stick or button added
    // earlier still wins.
    if (!found) found = &*it;
  }
  return found;
}

bool TouchControls::OnControl(Vec2 pixel) const {
  const Control* c = hit(pixel);
  return c && c->kind != Kind::interface;
}

bool TouchControls::Knob(std::string_view name, Vec2* pixel) const {
  for (const Finger& f : fingers_) {
    if (f.kind != Kind::stick || f.name != name) continue;
    const Vec2 centre{f.area.x + 0.5f * f.area.w, f.area.y + 0.5f * f.area.h};
    const float radius = std::max(0.5f * std::min(f.area.w, f.area.h), 1.f);
    Vec2 d{f.at.x - centre.x, f.at.y - centre.y};
    const float len = d.length();
    // Past the rim the knob stays on the circle: with radius 50, a finger 100 pixels to the right
    // puts it 50 to the right.
    if (len > radius) d = d * (radius / len);
    if (pixel) *pixel = centre + d;
    return true;
  }
  return false;
}

TouchControls::Finger* TouchControls::find(long long id) {
  for (Finger& f : fingers_)
    if (f.id == id) return &f;
  return nullptr;
}

void TouchControls::set_stick(const Finger& f, Vec2 p, Input& in) {
  const float radius = std::max(0.5f * std::min(f.area.w, f.area.h), 1.f);
  float x = (p.x - (f.area.x + 0.5f * f.area.w)) / radius;
  // Pixels grow downwards but the axis grows upwards, hence the swapped subtraction. In a 100 by
  // 100 area at the origin, a finger at (50, 0) gives x 0, y 1.
  float y = ((f.area.y + 0.5f * f.area.h) - p.y) / radius;
  const float len = std::sqrt(x * x + y * y);
  if (len > 1.f) {
    x /= len;
    y /= len;
  }
  in.SetAxis(f.name + " Horizontal", x);
  in.SetAxis(f.name + " Vertical", y);
}

void TouchControls::FingerDown(long long id, Vec2 p, Vec2 world, Input& in) {
  if (find(id)) return;
  const Control* c = hit(p);
  Finger f{id, c ? c->kind : Kind::interface, c ? c->name : std::string(), c ? c->area : Area{}, false, p};
  if (!c) {
    // The field: only one finger at a time is the pointer; a second one rests.
    bool taken = false;
    for (const Finger& o : fingers_) taken = taken || o.pointer;
    // A resting finger keeps this false for its whole touch, so it does not take over when the
    // pointer finger lifts.
    f.pointer = !taken;
  }
  fingers_.push_back(f);
  if (f.pointer) {
    in.SetPointer(p, world);
    in.SetPointerOverUi(false);
    in.SetButton("Fire1", true);
  } else if (c && c->kind == Kind::interface) {
    // The pointer goes where the finger landed, without "Fire1": what starts there (a building's
    // ghost from a build slot) starts under the finger.
    in.SetPointer(p, world);
    in.SetPointerOverUi(true);
  } else if (c) {
    in.SetButton(f.name, true);
    if (f.kind == Kind::stick) set_stick(f, p, in);
  }
}

void TouchControls::FingerMove(long long id, Vec2 p, Vec2 world, Input& in) {
  Finger* f = find(id);
  if (!f) return;
  // Knob reads this position. No new hit test is made, so a thumb sliding off the stick goes on
  // steering it.
  f->at = p;
  if (f->pointer)
    in.SetPointer(p, world);
  else if (f->kind == Kind::stick && !f->name.empty())
    set_stick(*f, p, in);
}

void TouchControls::FingerUp(long long id, Vec2 p, Vec2 world, Input& in) {
  Finger* f = find(id);
  if (!f) return;
  if (f->pointer) in.SetPointer(p, world);
  // Copied because erasing invalidates f, and erased before release so that the search there for
  // another holder cannot find this same finger.
  const Finger gone = *f;
  fingers_.erase(fingers_.begin() + (f - fingers_.data()));
  release(gone, in);
}

void TouchControls::release(const Finger& f, Input& in) {
  if (f.pointer) {
    in.SetButton("Fire1", false);
  } else if (f.kind == Kind::interface) {
    in.SetPointerOverUi(false);
  } else if (!f.name.empty()) {
    // Another finger may still hold the same control.
    for (const Finger& o : fingers_)
      if (o.name == f.name) return;
    in.SetButton(f.name, false);
    if (f.kind == Kind::stick) {
      in.SetAxis(f.name + " Horizontal", 0.f);
      in.SetAxis(f.name + " Vertical", 0.f);
    }
  }
}

void TouchControls::Cancel(Input& in) {
  std::vector<Finger> all;
  // Emptying the list first means release finds no other holder, so controls shared by several
  // fingers are let go too.
  all.swap(fingers_);
  for (const Finger& f : all) release(f, in);
}

}  // namespace plat

// The desktop display's input: window and device events into the world's input, the on-screen
// touch controls, and the pointer and fingers that tests and scripts inject (sdl_display.h).
#include "platform/gfx/sdl_display.h"

#include "platform/world.h"

#include <imgui_impl_sdl.h>
#include <imgui_internal.h>  // the open popups

#include <cmath>

namespace plat::sdl {
namespace {

// The on-screen touch controls, by the name of the widget that draws each: fingers on them become
// the joystick's axes and the button's hold instead of the pointer.
constexpr const char* kTouchSticks[] = {"Move"};
constexpr const char* kTouchButtons[] = {"Atk"};

}  // namespace

// A page whose tab is hidden gets no animation frames, so its pause cannot wait for the next
// PollEvents: SDL reports the page's visibility change as the window hidden or shown, and this
// watch hears it the moment it happens, between frames, and pauses or resumes the world then, as
// a desktop's minimise does (what the pause sends, the master hand-over among it, leaves at
// once). Desktops keep the minimise events alone: their hidden window (another virtual
// desktop) still runs every frame.
int SdlDisplay::watch_visibility(void* self, SDL_Event* ev) {
  auto* d = static_cast<SdlDisplay*>(self);
  if (ev->type != SDL_WINDOWEVENT || !d->world_) return 0;
  if (ev->window.event == SDL_WINDOWEVENT_HIDDEN) d->world_->ApplicationPause(true);
  if (ev->window.event == SDL_WINDOWEVENT_SHOWN) d->world_->ApplicationPause(false);
  return 0;
}

bool SdlDisplay::PollEvents(World& world) {
  world_ = &world;
  SDL_Event ev;
  // A left press seen in this poll: a click shorter than a frame (a touchpad's tap) is down and
  // up again by the time the button's state is read, and still holds "Fire1" for this frame.
  bool left_pressed = false;
  while (SDL_PollEvent(&ev)) {
    ImGui_ImplSDL2_ProcessEvent(&ev);
    window_event(world, ev);
    if (opt_.read_devices) device_event(world, ev, &left_pressed);
  }
  if (opt_.read_devices) {
    read_devices(world, left_pressed);
  } else {
    // A pointer fed by a script or a test is judged by the same layout.
    world.input().SetPointerOverUi(over_interface(world.input().pointer_screen()));
  }
  return !closed_;
}

// Closing, and the pause of a window sent away (and the fingers it held let go).
void SdlDisplay::window_event(World& world, const SDL_Event& ev) {
  if (ev.type == SDL_QUIT) closed_ = true;
  if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
  // Phones send the application to the background; desktops minimize the window.
  if (ev.type == SDL_APP_WILLENTERBACKGROUND ||
      (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_MINIMIZED))
    world.ApplicationPause(true);
  if (ev.type == SDL_APP_DIDENTERFOREGROUND ||
      (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_RESTORED))
    world.ApplicationPause(false);
  if (ev.type == SDL_APP_WILLENTERBACKGROUND ||
      (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
    touch_.Cancel(world.input());
}

// Fingers, the mouse on the on-screen controls, a left press, and keys by their SDL name.
void SdlDisplay::device_event(World& world, const SDL_Event& ev, bool* left_pressed) {
  Input& in = world.input();
  if (ev.type == SDL_FINGERDOWN || ev.type == SDL_FINGERMOTION || ev.type == SDL_FINGERUP)
    return finger_event(world, ev.tfinger, ev.type);
  // A real mouse takes the pointer back from the fingers; SDL's mouse events made from a
  // finger go to the widgets only.
  if ((ev.type == SDL_MOUSEMOTION && ev.motion.which != SDL_TOUCH_MOUSEID) ||
      (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.which != SDL_TOUCH_MOUSEID))
    touch_drives_pointer_ = false;
  // The mouse on the on-screen joystick or button (the phone layout on a desktop) works them as
  // a finger does, and is no pointer meanwhile.
  if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.which != SDL_TOUCH_MOUSEID && ev.button.button == SDL_BUTTON_LEFT &&
      touch_.OnControl(window_pixel(ev.button.x, ev.button.y))) {
    mouse_finger_ = true;
    return touch_.FingerDown(kMouseFinger, window_pixel(ev.button.x, ev.button.y), {}, in);
  }
  if (mouse_finger_ && ev.type == SDL_MOUSEMOTION && ev.motion.which != SDL_TOUCH_MOUSEID)
    return touch_.FingerMove(kMouseFinger, window_pixel(ev.motion.x, ev.motion.y), {}, in);
  if (mouse_finger_ && ev.type == SDL_MOUSEBUTTONUP && ev.button.which != SDL_TOUCH_MOUSEID &&
      ev.button.button == SDL_BUTTON_LEFT) {
    mouse_finger_ = false;
    return touch_.FingerUp(kMouseFinger, window_pixel(ev.button.x, ev.button.y), {}, in);
  }
  if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.which != SDL_TOUCH_MOUSEID && ev.button.button == SDL_BUTTON_LEFT)
    *left_pressed = true;
  if ((ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) && ev.key.repeat == 0) {
    const bool down = ev.type == SDL_KEYDOWN;
    if (down && ImGui::GetIO().WantCaptureKeyboard) return;  // typing into a widget
    in.SetButton(SDL_GetKeyName(ev.key.keysym.sym), down);
  }
}

// The axes from the keys held, "Fire1", and the pointer from the mouse (unless fingers hold them).
void SdlDisplay::read_devices(World& world, bool left_pressed) {
  Input& in = world.input();
  const Uint8* k = SDL_GetKeyboardState(nullptr);
  const bool typing = ImGui::GetIO().WantCaptureKeyboard;
  auto key = [&](SDL_Scancode a, SDL_Scancode b) { return !typing && (k[a] || k[b]) ? 1.f : 0.f; };
  in.SetAxis("Horizontal", key(SDL_SCANCODE_D, SDL_SCANCODE_RIGHT) - key(SDL_SCANCODE_A, SDL_SCANCODE_LEFT));
  in.SetAxis("Vertical", key(SDL_SCANCODE_W, SDL_SCANCODE_UP) - key(SDL_SCANCODE_S, SDL_SCANCODE_DOWN));
  int mx = 0, my = 0;
  const Uint32 buttons = SDL_GetMouseState(&mx, &my);
  const bool ctrl = k[SDL_SCANCODE_LCTRL] || k[SDL_SCANCODE_RCTRL];
  if (touch_drives_pointer_) return;  // the fingers hold "Fire1" and the pointer
  in.SetButton("Fire1", (!mouse_finger_ && (buttons & SDL_BUTTON_LMASK) != 0) || ctrl || left_pressed);
  const Vec2 screen = window_pixel(mx, my);
  const Vec2 px = size();
  Camera* cam = Camera::Main(world);
  in.SetPointer(screen, cam ? cam->ScreenToWorld(screen, px) : screen);
  // Over the interface: over a widget that takes the pointer or a camera's picture drawn over
  // the field (the minimap), as they lay last frame, or anywhere while a dropdown's list is
  // open. This is where the pointer is now, whoever holds the button: a drag that began on a
  // slot is over the field once it leaves the panel (ImGui's capture would hold it for the
  // drag), and one that began on the field is over the interface when it reaches a panel.
  in.SetPointerOverUi(over_interface(screen) || ImGui::GetCurrentContext()->OpenPopupStack.Size > 0);
}

void SdlDisplay::finger_event(World& world, const SDL_TouchFingerEvent& f, Uint32 type) {
  touch_drives_pointer_ = true;
  const Vec2 px = size();
  const Vec2 screen{std::clamp(f.x, 0.f, 1.f) * px.x, std::clamp(f.y, 0.f, 1.f) * px.y};
  Camera* cam = Camera::Main(world);
  const Vec2 at = cam ? cam->ScreenToWorld(screen, px) : screen;
  const long long id = static_cast<long long>(f.fingerId);
  if (type == SDL_FINGERDOWN)
    touch_.FingerDown(id, screen, at, world.input());
  else if (type == SDL_FINGERMOTION)
    touch_.FingerMove(id, screen, at, world.input());
  else
    touch_.FingerUp(id, screen, at, world.input());
}

// A point in window units (SDL's mouse coordinates) in the renderer's pixels.
Vec2 SdlDisplay::window_pixel(int x, int y) const {
  int ww = 1, wh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  const Vec2 px = size();
  return {static_cast<float>(x) * px.x / static_cast<float>(std::max(ww, 1)),
          static_cast<float>(y) * px.y / static_cast<float>(std::max(wh, 1))};
}

bool SdlDisplay::over_interface(Vec2 p) const {
  for (const UiPixelRect& r : interface_)
    if (p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h) return true;
  return false;
}

// Where this frame's widget lies, for the pointer and the fingers of the next frames.
void SdlDisplay::lay_out_touch(const Entity& e, const UiPixelRect& r, bool takes_input) {
  const TouchControls::Area a{r.x, r.y, r.w, r.h};
  if (takes_input) interface_.push_back(r);
  for (const char* n : kTouchSticks)
    if (e.name == n) return touch_.AddStick(n, a);
  for (const char* n : kTouchButtons)
    if (e.name == n) return touch_.AddButton(n, a);
  if (takes_input) touch_.AddInterface(a);
}

void SdlDisplay::InjectPointer(Vec2 pixel, std::optional<bool> left_down) {
  // The window may be drawn at another scale than its size in screen units (high-DPI).
  int ww = 1, wh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  const Vec2 px = size();
  const int x = static_cast<int>(std::lround(pixel.x * static_cast<float>(ww) / px.x));
  const int y = static_cast<int>(std::lround(pixel.y * static_cast<float>(wh) / px.y));
  SDL_WarpMouseInWindow(window_, x, y);
  if (!left_down) return;
  SDL_Event ev{};
  ev.type = *left_down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.windowID = SDL_GetWindowID(window_);
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.state = *left_down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.clicks = 1;
  ev.button.x = x;
  ev.button.y = y;
  SDL_PushEvent(&ev);
}

void SdlDisplay::InjectFinger(long long finger, Vec2 pixel, Finger phase) {
  const Vec2 px = size();
  SDL_Event ev{};
  ev.type = phase == Finger::down ? SDL_FINGERDOWN : phase == Finger::move ? SDL_FINGERMOTION : SDL_FINGERUP;
  ev.tfinger.timestamp = SDL_GetTicks();
  ev.tfinger.touchId = 1;
  ev.tfinger.fingerId = static_cast<SDL_FingerID>(finger);
  ev.tfinger.x = pixel.x / px.x;
  ev.tfinger.y = pixel.y / px.y;
  ev.tfinger.pressure = phase == Finger::up ? 0.f : 1.f;
  ev.tfinger.windowID = SDL_GetWindowID(window_);
  SDL_PushEvent(&ev);
}

}  // namespace plat::sdl

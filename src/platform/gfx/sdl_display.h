// The desktop display: an SDL2 window drawn with SDL_Renderer, widgets drawn with Dear ImGui.
// Private to the drawing layer (the game sees only display.h); one class, its parts in a file each:
//   sdl_window.cpp        the window, the renderer, ImGui and its fonts; showing and saving a frame
//   sdl_input.cpp         window and device events into the world's input; injected pointer and fingers
//   sdl_world_drawing.cpp the frame: every camera's sprites in depth order, then the canvases
//   sdl_widgets.cpp       the canvases through ImGui: world-space texts and bars, screen widgets
//
// Per frame: PollEvents feeds the input (keys by SDL name, "Horizontal"/"Vertical" from W A S D
// and the arrows, "Fire1" from the left button or Ctrl, the pointer in world space through the main
// camera, and whether the pointer is over an interface element; fingers through the touch controls:
// on the widgets named in kTouchSticks/kTouchButtons, on other widgets, or on the field as the
// pointer). Draw renders every camera in depth order (a camera that keeps its picture renders into
// its own texture only while active, and that texture is shown every frame), then the world-space
// canvases under the main camera and the screen canvases on top.
#pragma once
#include "platform/gfx/display.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/input.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plat::sdl {

// Small text, kSmallFirst to kSmallLast pixels, is drawn from copies of the font made at each whole
// size and drawn at that size: glyphs shrunk from the 18 px copy lose strokes where the picture is
// sampled without filtering (a "W" of a slot's cost came out broken at 8 px, an "F" without its bar).
constexpr int kSmallFirst = 9, kSmallLast = 13;

inline SDL_Color to_sdl(Color c) {
  auto ch = [](float v) { return static_cast<Uint8>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}
inline ImU32 to_im(Color c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

class SdlDisplay final : public Display {
 public:
  // --- the window (sdl_window.cpp) ---
  bool Open(const DisplayOptions& o, std::string* error);
  ~SdlDisplay() override;
  Vec2 size() const override;
  void Present() override;
  bool SaveScreenshot(const std::string& file, std::string* error) override;

  // --- input (sdl_input.cpp) ---
  bool PollEvents(World& world) override;
  void InjectPointer(Vec2 pixel, std::optional<bool> left_down) override;
  void InjectFinger(long long finger, Vec2 pixel, Finger phase) override;

  // --- drawing (sdl_world_drawing.cpp, sdl_widgets.cpp) ---
  void Draw(World& world) override;
  void RunWidgetCallbacks() override;

 private:
  struct Picture {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    bool drawn = false;
  };
  struct SpriteItem {
    SpriteRenderer* r;
    float z;
    size_t order;
  };
  // A rectangle of `size` world units centred at `center`, rotated by `degrees`, in pixels.
  struct Quad {
    SDL_FPoint p[4];
  };
  using Rect = UiPixelRect;
  // The widget components of one entity of a screen canvas (each nullptr when absent).
  struct Widget {
    UiImage* img;
    UiText* text;
    UiSlider* slider;
    UiButton* button;
    UiDropdown* drop;
    UiInputField* field;
    UiPointerDown* down;
  };

  static bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
  }
  void load_fonts();

  // A page's visibility change pauses or resumes the world at once (sdl_input.cpp).
  static int watch_visibility(void* self, SDL_Event* ev);
  void window_event(World& world, const SDL_Event& ev);
  void device_event(World& world, const SDL_Event& ev, bool* left_pressed);
  void read_devices(World& world, bool left_pressed);
  void finger_event(World& world, const SDL_TouchFingerEvent& f, Uint32 type);
  Vec2 window_pixel(int x, int y) const;
  bool over_interface(Vec2 p) const;
  void lay_out_touch(const Entity& e, const UiPixelRect& r, bool takes_input);

  SDL_Texture* texture(const SpriteRef& s);
  void collect_sprites(World& world);
  Quad quad(const Camera& cam, Vec2 view, Vec2 center, Vec2 half, float degrees) const;
  void fill_quad(const Quad& q, SDL_Color c, SDL_Texture* tex);
  void draw_sprite(const Camera& cam, Vec2 view, const SpriteRenderer& r);
  void draw_camera(Camera& cam, Vec2 px);
  void render_view(const Camera& cam, Vec2 view);

  ImFont* font_for(float* pixels) const;
  void draw_world_canvases(World& world, const Camera& cam, Vec2 px);
  void draw_world_widget(Entity& e, const Camera& cam, Vec2 px, ImDrawList* dl);
  void draw_screen_canvases(World& world, Vec2 px);
  void draw_screen_widget(Entity& e, Rect parent);
  bool begin_widget_window(Entity& e, const Widget& w, Rect r);
  void draw_widget_image(const Entity& e, const UiImage& img, Rect r);
  void draw_button(UiButton& button, Rect r);
  void draw_slider(UiSlider& slider, Rect r);
  void draw_pointer_down(UiPointerDown& down, Rect r);
  void draw_widget_text(const UiText& text, Rect r);
  void draw_dropdown(UiDropdown& d, Rect r);
  void draw_field(UiInputField& f, Rect r);

  DisplayOptions opt_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool sdl_up_ = false, imgui_up_ = false, closed_ = false;
  bool watching_ = false;        // the visibility watch is installed
  World* world_ = nullptr;       // the world of the last PollEvents, which the visibility watch pauses
  bool snap_to_pixels_ = false;  // drawn by SDL's software renderer
  int vsync_ = 0;                // made without waiting for the display's refresh
  std::map<std::string, SDL_Texture*> textures_;
  std::map<const Camera*, Picture> pictures_;
  std::vector<SpriteItem> sprites_;
  std::vector<std::function<void()>> callbacks_;
  TouchControls touch_;
  bool touch_drives_pointer_ = false;                       // the last pointing device was a finger
  static constexpr long long kMouseFinger = -7;             // the finger the mouse is on the on-screen controls
  bool mouse_finger_ = false;                               // the mouse holds the joystick or a button
  ImFont* small_fonts_[kSmallLast - kSmallFirst + 1] = {};  // made at each small size
  std::vector<UiPixelRect> interface_;                      // where the pointer is over the interface, as last drawn
  std::vector<std::pair<SDL_Texture*, SDL_Rect>> shown_pictures_;  // kept camera pictures, this frame
};

}  // namespace plat::sdl

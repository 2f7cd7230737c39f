// The desktop display: an SDL2 window drawn with SDL_Renderer, widgets drawn with Dear ImGui.
//
// Per frame: PollEvents feeds the input (keys by SDL name, "Horizontal"/"Vertical" from W A S D
// and the arrows, "Fire1" from the left button or Ctrl, the pointer in world space through the main
// camera, and whether the pointer is over an interface element; fingers through the touch controls:
// on the widgets named in kTouchSticks/kTouchButtons, on other widgets, or on the field as the
// pointer). Draw renders every camera in
// depth order (a camera that keeps its picture renders into its own texture only while active, and
// that texture is shown every frame), then the world-space canvases under the main camera and the
// screen canvases on top.
#include "platform/gfx/display.h"
#include "platform/gfx/app.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"

#include "platform/assets.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/system.h"
#include "platform/world.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>  // the windows' stacking order (BringWindowToDisplayFront, open popups)
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <unistd.h>
#endif

namespace plat {
namespace {

// The on-screen touch controls, by the name of the widget that draws each: fingers on them become
// the joystick's axes and the button's hold instead of the pointer.
constexpr const char* kTouchSticks[] = {"Move"};
constexpr const char* kTouchButtons[] = {"Atk"};

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kFontPixels = 18;
// Small text, kSmallFirst to kSmallLast pixels, is drawn from copies of the font made at each whole
// size and drawn at that size: glyphs shrunk from the 18 px copy lose strokes where the picture is
// sampled without filtering (a "W" of a slot's cost came out broken at 8 px, an "F" without its bar).
constexpr int kSmallFirst = 9, kSmallLast = 13;
// The letters of players' names: Latin with its accented and extended letters, Greek and Cyrillic
// (DejaVu Sans has them all), and general punctuation. Pairs of first and last code points, 0 ends.
constexpr ImWchar kNameGlyphs[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0250, 0x02FF,  // IPA extensions, spacing modifier letters
    0x0300, 0x036F,  // combining diacritical marks
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x1E00, 0x1FFF,  // Latin Extended Additional, Greek Extended
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20CF,  // currency signs
    0x2DE0, 0x2DFF,  // Cyrillic Extended-A
    0xA640, 0xA69F,  // Cyrillic Extended-B
    0,
};
// Pixels: the least height of a name field or a dropdown (and its entries), so a fingertip hits it.
constexpr float kFingerPixels = 48;
// Pixels: the least height of a text in world space (names under heroes and buildings), so a label
// stays readable on a small window or under a camera that shows much of the arena.
constexpr float kLeastWorldTextPixels = 11;
// A button's face without the pointer on it: ImGui's dark style's blue as it shows over its dark
// window background, but opaque, so the field never shows through an on-screen panel.
const ImVec4 kButtonFace{0.16f, 0.30f, 0.45f, 1.f};

SDL_Color to_sdl(Color c) {
  auto ch = [](float v) { return static_cast<Uint8>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}
ImU32 to_im(Color c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

// A rectangle of `size` world units centred at `center`, rotated by `degrees`, in pixels.
struct Quad {
  // Top left, top right, bottom right, bottom left before rotation; fill_quad's texture
  // coordinates rely on this order.
  SDL_FPoint p[4];
};

// Without a graphics device OpenGL would draw on the processor anyway, through Mesa's LLVM
// rasteriser (some 60 MB resident): SDL's own software renderer draws the same frames into the
// window for a fraction of that. Set as defaults, so SDL_RENDER_DRIVER and
// SDL_FRAMEBUFFER_ACCELERATION in the environment still choose.
void prefer_software_without_gpu() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER) || access("/dev/dri", F_OK) == 0) return;
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
#endif
}

class SdlDisplay final : public Display {
 public:
  bool Open(const DisplayOptions& o, std::string* error) {
    opt_ = o;
    prefer_software_without_gpu();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(error, std::string("SDL_Init: ") + SDL_GetError());
    sdl_up_ = true;
#if defined(__EMSCRIPTEN__)
    // The page's canvas in CSS pixels, so widget sizes (the touch controls among them) are the
    // same physical size on every phone whatever its pixel density.
    const Uint32 window_flags = SDL_WINDOW_RESIZABLE;
#else
    const Uint32 window_flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
#endif
    window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width, o.height,
                               window_flags);
    if (!window_) return fail(error, std::string("SDL_CreateWindow: ") + SDL_GetError());
#if defined(__EMSCRIPTEN__)
    SDL_AddEventWatch(&SdlDisplay::watch_visibility, this);
    watching_ = true;
#endif
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) return fail(error, std::string("SDL_CreateRenderer: ") + SDL_GetError());
    SDL_RendererInfo info{};
    snap_to_pixels_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (std::FILE* f = std::fopen(kFontFile, "rb")) {
      std::fclose(f);
      io.Fonts->AddFontFromFileTTF(kFontFile, kFontPixels, nullptr, kNameGlyphs);
      for (int px = kSmallFirst; px <= kSmallLast; ++px)
        small_fonts_[px - kSmallFirst] = io.Fonts->AddFontFromFileTTF(kFontFile, static_cast<float>(px), nullptr, kNameGlyphs);
    } else {
      log_error(std::string("font missing: ") + kFontFile + "; using the built-in one");
      io.Fonts->AddFontDefault();
    }
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_Button] = kButtonFace;
    ImGui_ImplSDL2_InitForSDLRenderer(window_);
    ImGui_ImplSDLRenderer_Init(renderer_);
    imgui_up_ = true;
    return true;
  }

  ~SdlDisplay() override {
    for (auto& [path, t] : textures_)
      if (t) SDL_DestroyTexture(t);
    for (auto& [cam, t] : pictures_)
      if (t.texture) SDL_DestroyTexture(t.texture);
    if (imgui_up_) {
      ImGui_ImplSDLRenderer_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
    }
    if (watching_) SDL_DelEventWatch(&SdlDisplay::watch_visibility, this);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_up_) SDL_Quit();
  }

  // A page whose tab is hidden gets no animation frames, so its pause cannot wait for the next
  // PollEvents: SDL reports the page's visibility change as the window hidden or shown, and this
  // watch hears it the moment it happens, between frames, and pauses or resumes the world then, as
  // a desktop's minimise does (what the pause sends, the master hand-over among it, leaves at
  // once). Desktops keep the minimise events alone: their hidden window (another virtual
  // desktop) still runs every frame.
  static int watch_visibility(void* self, SDL_Event* ev) {
    auto* d = static_cast<SdlDisplay*>(self);
    if (ev->type != SDL_WINDOWEVENT || !d->world_) return 0;
    if (ev->window.event == SDL_WINDOWEVENT_HIDDEN) d->world_->ApplicationPause(true);
    if (ev->window.event == SDL_WINDOWEVENT_SHOWN) d->world_->ApplicationPause(false);
    return 0;
  }

  bool PollEvents(World& world) override {
    world_ = &world;
    Input& in = world.input();
    ImGuiIO& io = ImGui::GetIO();
    SDL_Event ev;
    // A left press seen in this poll: a click shorter than a frame (a touchpad's tap) is down and
    // up again by the time the button's state is read, and still holds "Fire1" for this frame.
    bool left_pressed = false;
    while (SDL_PollEvent(&ev)) {
      ImGui_ImplSDL2_ProcessEvent(&ev);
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
        touch_.Cancel(in);
      if (!opt_.read_devices) continue;
      if (ev.type == SDL_FINGERDOWN || ev.type == SDL_FINGERMOTION || ev.type == SDL_FINGERUP) {
        finger_event(world, ev.tfinger, ev.type);
        continue;
      }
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
        touch_.FingerDown(kMouseFinger, window_pixel(ev.button.x, ev.button.y), {}, in);
        continue;
      }
      if (mouse_finger_ && ev.type == SDL_MOUSEMOTION && ev.motion.which != SDL_TOUCH_MOUSEID) {
        touch_.FingerMove(kMouseFinger, window_pixel(ev.motion.x, ev.motion.y), {}, in);
        continue;
      }
      if (mouse_finger_ && ev.type == SDL_MOUSEBUTTONUP && ev.button.which != SDL_TOUCH_MOUSEID &&
          ev.button.button == SDL_BUTTON_LEFT) {
        mouse_finger_ = false;
        touch_.FingerUp(kMouseFinger, window_pixel(ev.button.x, ev.button.y), {}, in);
        continue;
      }
      if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.which != SDL_TOUCH_MOUSEID && ev.button.button == SDL_BUTTON_LEFT)
        left_pressed = true;
      if ((ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) && ev.key.repeat == 0) {
        const bool down = ev.type == SDL_KEYDOWN;
        if (down && io.WantCaptureKeyboard) continue;  // typing into a widget
        in.SetButton(SDL_GetKeyName(ev.key.keysym.sym), down);
      }
    }
    if (opt_.read_devices) {
      const Uint8* k = SDL_GetKeyboardState(nullptr);
      const bool typing = io.WantCaptureKeyboard;
      auto key = [&](SDL_Scancode a, SDL_Scancode b) { return !typing && (k[a] || k[b]) ? 1.f : 0.f; };
      in.SetAxis("Horizontal", key(SDL_SCANCODE_D, SDL_SCANCODE_RIGHT) - key(SDL_SCANCODE_A, SDL_SCANCODE_LEFT));
      in.SetAxis("Vertical", key(SDL_SCANCODE_W, SDL_SCANCODE_UP) - key(SDL_SCANCODE_S, SDL_SCANCODE_DOWN));
      int mx = 0, my = 0;
      const Uint32 buttons = SDL_GetMouseState(&mx, &my);
      const bool ctrl = k[SDL_SCANCODE_LCTRL] || k[SDL_SCANCODE_RCTRL];
      if (touch_drives_pointer_) return !closed_;  // the fingers hold "Fire1" and the pointer
      in.SetButton("Fire1", (!mouse_finger_ && (buttons & SDL_BUTTON_LMASK) != 0) || ctrl || left_pressed);
      int ww = 1, wh = 1;
      SDL_GetWindowSize(window_, &ww, &wh);
      const Vec2 px = size();
      const Vec2 screen{static_cast<float>(mx) * px.x / static_cast<float>(std::max(ww, 1)),
                        static_cast<float>(my) * px.y / static_cast<float>(std::max(wh, 1))};
      Camera* cam = Camera::Main(world);
      in.SetPointer(screen, cam ? cam->ScreenToWorld(screen, px) : screen);
      // Over the interface: over a widget that takes the pointer or a camera's picture drawn over
      // the field (the minimap), as they lay last frame, or anywhere while a dropdown's list is
      // open. This is where the pointer is now, whoever holds the button: a drag that began on a
      // slot is over the field once it leaves the panel (ImGui's capture would hold it for the
      // drag), and one that began on the field is over the interface when it reaches a panel.
      in.SetPointerOverUi(over_interface(screen) || ImGui::GetCurrentContext()->OpenPopupStack.Size > 0);
    } else {
      // A pointer fed by a script or a test is judged by the same layout.
      in.SetPointerOverUi(over_interface(in.pointer_screen()));
    }
    return !closed_;
  }

  void finger_event(World& world, const SDL_TouchFingerEvent& f, Uint32 type) {
    touch_drives_pointer_ = true;
    const Vec2 px = size();
    const Vec2 screen{std::clamp(f.x, 0.f, 1.f) * px.x, std::clamp(f.y, 0.f, 1.f) * px.y};
    Camera* cam = Camera::Main(world);
    const Vec2 at = cam ? cam->ScreenToWorld(screen, px) : screen;
    const long long id = static_cast<long long>(f.fingerId);
    if (type == SDL_FINGERDOWN) touch_.FingerDown(id, screen, at, world.input());
    else if (type == SDL_FINGERMOTION) touch_.FingerMove(id, screen, at, world.input());
    else touch_.FingerUp(id, screen, at, world.input());
  }

  // A point in window units (SDL's mouse coordinates) in the renderer's pixels.
  Vec2 window_pixel(int x, int y) const {
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const Vec2 px = size();
    return {static_cast<float>(x) * px.x / static_cast<float>(std::max(ww, 1)),
            static_cast<float>(y) * px.y / static_cast<float>(std::max(wh, 1))};
  }

  // The font to draw text of `*pixels` with; a small size is rounded to the whole size it was made at.
  ImFont* font_for(float* pixels) const {
    const int whole = static_cast<int>(std::lround(*pixels));
    if (whole < kSmallFirst || whole > kSmallLast || !small_fonts_[whole - kSmallFirst]) return ImGui::GetFont();
    *pixels = static_cast<float>(whole);
    return small_fonts_[whole - kSmallFirst];
  }

  bool over_interface(Vec2 p) const {
    for (const UiPixelRect& r : interface_)
      if (p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h) return true;
    return false;
  }

  // Where this frame's widget lies, for the pointer and the fingers of the next frames.
  void lay_out_touch(const Entity& e, const UiPixelRect& r, bool takes_input) {
    const TouchControls::Area a{r.x, r.y, r.w, r.h};
    if (takes_input) interface_.push_back(r);
    for (const char* n : kTouchSticks)
      if (e.name == n) return touch_.AddStick(n, a);
    for (const char* n : kTouchButtons)
      if (e.name == n) return touch_.AddButton(n, a);
    if (takes_input) touch_.AddInterface(a);
  }

  void InjectFinger(long long finger, Vec2 pixel, Finger phase) override {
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

  void RunWidgetCallbacks() override {
    // The queue is swapped out before it runs, so the loop does not depend on callbacks_ staying
    // unchanged; anything added meanwhile waits for the next call.
    std::vector<std::function<void()>> calls;
    calls.swap(callbacks_);
    for (auto& c : calls) c();
  }

  // The renderer's output size, which on high-DPI displays can exceed the window size. Each side
  // is at least 1, so callers may divide by it.
  Vec2 size() const override {
    int w = 1, h = 1;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    return {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))};
  }

  void Draw(World& world) override {
    ImGui_ImplSDLRenderer_NewFrame();
    // The font atlas is in the renderer's texture now: its pixels in memory (some 20 MB for the
    // fonts at every small size) go. Should the texture be made again, the atlas is built anew.
    if (ImFontAtlas* fonts = ImGui::GetIO().Fonts; fonts->TexPixelsAlpha8 || fonts->TexPixelsRGBA32)
      fonts->ClearTexData();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();

    const Vec2 px = size();
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderSetViewport(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);

    collect_sprites(world);
    std::vector<Camera*> cams;
    for (const auto& e : world.entities())
      if (!e->destroying())
        if (auto* c = e->Get<Camera>(); c && c->enabled()) cams.push_back(c);
    std::stable_sort(cams.begin(), cams.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
    Camera* main = Camera::Main(world);
    interface_.clear();
    shown_pictures_.clear();
    for (Camera* c : cams) draw_camera(*c, px);

    if (main) draw_world_canvases(world, *main, px);
    // A camera's kept picture (the minimap) lies over the field and its names and bars, as a panel.
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    for (const auto& [texture, vp] : shown_pictures_) {
      const ImVec2 a(static_cast<float>(vp.x), static_cast<float>(vp.y));
      const ImVec2 b(a.x + static_cast<float>(vp.w), a.y + static_cast<float>(vp.h));
      back->AddImage(texture, a, b);
      back->AddRect(a, b, IM_COL32(230, 230, 230, 255));
      interface_.push_back({a.x, a.y, b.x - a.x, b.y - a.y});
    }
    draw_screen_canvases(world, px);

    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  }

  void Present() override {
    // SDL is told only when the setting changes. Any count above 0 turns waiting on; 2 has the
    // same effect as 1.
    if (App::vsync_count() != vsync_) {
      vsync_ = App::vsync_count();
      SDL_RenderSetVSync(renderer_, vsync_ > 0 ? 1 : 0);
    }
    SDL_RenderPresent(renderer_);
  }

  void InjectPointer(Vec2 pixel, std::optional<bool> left_down) override {
    // The window may be drawn at another scale than its size in screen units (high-DPI).
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const Vec2 px = size();
    // The reverse of the scaling in PollEvents: with a 2560-pixel output on a window 1280 wide,
    // pixel 800 becomes window x 400.
    const int x = static_cast<int>(std::lround(pixel.x * static_cast<float>(ww) / px.x));
    const int y = static_cast<int>(std::lround(pixel.y * static_cast<float>(wh) / px.y));
    SDL_WarpMouseInWindow(window_, x, y);
    // Without a button state the call only moves the pointer; no button event is queued.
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

  bool SaveScreenshot(const std::string& file, std::string* error) override {
    const Vec2 px = size();
    const int w = static_cast<int>(px.x), h = static_cast<int>(px.y);
    // Four bytes per pixel with rows of w * 4 bytes, the layout that both the SDL read and the PNG
    // writer below are given.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderSetViewport(renderer_, nullptr);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4) != 0)
      return fail(error, std::string("SDL_RenderReadPixels: ") + SDL_GetError());
    // Every fourth byte is alpha. It is forced to opaque so that values left by blending do not
    // make parts of the PNG see-through.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    if (!stbi_write_png(file.c_str(), w, h, 4, pixels.data(), w * 4)) return fail(error, "cannot write " + file);
    return true;
  }

 private:
  // The kept image of one camera. `drawn` stays false until the camera has rendered into the
  // texture, so a new texture with undefined contents is not shown.
  struct Picture {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    bool drawn = false;
  };
  // One entry of a frame's draw list. It holds a raw component pointer, which is why
  // collect_sprites rebuilds the list on each Draw; z is stored so that sorting need not work out
  // positions again.
  struct SpriteItem {
    SpriteRenderer* r;
    float z;
    size_t order;
  };

  static bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
  }

  // Returns the cached texture for a path, loading it on first use. Null means either an empty
  // reference or a failed load, so callers test sprite.empty() to tell a plain rectangle from a
  // missing picture. The cache owns the textures until the destructor runs.
  SDL_Texture* texture(const SpriteRef& s) {
    if (s.empty()) return nullptr;
    auto it = textures_.find(s.path);
    if (it != textures_.end()) return it->second;
    SDL_Texture* t = nullptr;
    int w = 0, h = 0, n = 0;
    const std::string file = asset_path(s.path);
    if (unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 4)) {
      // The surface points into `data` rather than copying it, so the pixels may be freed only
      // after the texture has been made and the surface released.
      SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(data, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
      if (surf) {
        t = SDL_CreateTextureFromSurface(renderer_, surf);
        SDL_FreeSurface(surf);
      }
      stbi_image_free(data);
      if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
      }
    }
    if (!t) log_error("cannot load picture " + file);
    // A failure is cached as null as well, so a missing file is looked for and logged once, not on
    // every frame.
    textures_[s.path] = t;
    return t;
  }

  // Fills sprites_ back to front: by sort_order, then from larger z to smaller, then by place in
  // the world's list. A sprite with sort_order 1 therefore covers one with 0 whatever their z.
  void collect_sprites(World& world) {
    sprites_.clear();
    size_t order = 0;
    for (const auto& e : world.entities()) {
      ++order;
      if (!e->active_in_hierarchy() || e->destroying()) continue;
      for (const auto& c : e->components())
        if (auto* r = component_cast<SpriteRenderer>(c.get()); r && r->enabled())
          sprites_.push_back({r, e->position().z, order});
    }
    std::stable_sort(sprites_.begin(), sprites_.end(), [](const SpriteItem& a, const SpriteItem& b) {
      if (a.r->sort_order != b.r->sort_order) return a.r->sort_order < b.r->sort_order;
      if (a.z != b.z) return a.z > b.z;  // nearer the viewer (smaller z) draws later
      return a.order < b.order;
    });
  }

  // Takes half extents in world units, turns the corners about `center`, and only then converts to
  // pixels, so the rotation happens in world space where y points up.
  Quad quad(const Camera& cam, Vec2 view, Vec2 center, Vec2 half, float degrees) const {
    Quad q;
    const Vec2 corners[4] = {{-half.x, half.y}, {half.x, half.y}, {half.x, -half.y}, {-half.x, -half.y}};
    for (int i = 0; i < 4; ++i) {
      const Vec2 w = center + rotate(corners[i], degrees);
      const Vec2 s = cam.WorldToScreen(w, view);
      q.p[i] = {s.x, s.y};
    }
    return q;
  }

  void fill_quad(const Quad& q, SDL_Color c, SDL_Texture* tex) {
    SDL_Vertex v[4];
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) v[i] = {q.p[i], c, uv[i]};
    // The software rasteriser leaves a pixel's gap between quads that meet between pixels (the
    // tiled ground would show a grid): there corners go to whole pixels, and neighbours share edges.
    if (snap_to_pixels_)
      for (SDL_Vertex& p : v) p.position = {std::round(p.position.x), std::round(p.position.y)};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(renderer_, tex, v, 4, idx, 6);
  }

  // Expects the render target and viewport to be set already, as render_view's callers do; `view`
  // is the size of that viewport in pixels.
  void draw_sprite(const Camera& cam, Vec2 view, const SpriteRenderer& r) {
    const Entity& e = r.entity();
    const Vec2 center = e.position().xy();
    const float rot = r.upright ? 0.f : e.rotation();
    const SDL_Color c = to_sdl(r.final_color());
    SDL_Texture* tex = texture(r.sprite);
    if (r.sprite.empty() && r.outline_only) {
      const float t = r.outline_width;
      const Vec2 hs{r.size.x * 0.5f, r.size.y * 0.5f};
      // Centre and half extents of the top, bottom, right and left edges, which lie inside the
      // rectangle. For size 4 by 2 and width 0.5, the top edge is centred at y 0.75 with half
      // height 0.25, so it spans 0.5 to 1. Each centre is rotated along with its edge to keep the
      // frame joined.
      const Vec2 edges[4][2] = {{{0, hs.y - t * 0.5f}, {hs.x, t * 0.5f}},
                                {{0, -hs.y + t * 0.5f}, {hs.x, t * 0.5f}},
                                {{hs.x - t * 0.5f, 0}, {t * 0.5f, hs.y}},
                                {{-hs.x + t * 0.5f, 0}, {t * 0.5f, hs.y}}};
      for (const auto& ed : edges) fill_quad(quad(cam, view, center + rotate(ed[0], rot), ed[1], rot), c, nullptr);
      return;
    }
    if (!r.sprite.empty() && !tex) return;  // a missing picture was logged once
    fill_quad(quad(cam, view, center, {r.size.x * 0.5f, r.size.y * 0.5f}, rot), c, tex);
  }

  void draw_camera(Camera& cam, Vec2 px) {
    const SDL_Rect vp{static_cast<int>(cam.viewport_x * px.x), static_cast<int>(cam.viewport_y * px.y),
                      std::max(1, static_cast<int>(cam.viewport_w * px.x)),
                      std::max(1, static_cast<int>(cam.viewport_h * px.y))};
    const Vec2 view{static_cast<float>(vp.w), static_cast<float>(vp.h)};
    const bool active = cam.entity().active_in_hierarchy();
    if (!cam.keep_picture) {
      if (!active) return;
      SDL_RenderSetViewport(renderer_, &vp);
      render_view(cam, view);
      SDL_RenderSetViewport(renderer_, nullptr);
      return;
    }
    Picture& pic = pictures_[&cam];
    if (pic.texture && (pic.w != vp.w || pic.h != vp.h)) {
      SDL_DestroyTexture(pic.texture);
      pic = {};
    }
    if (!pic.texture) {
      pic.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, vp.w, vp.h);
      pic.w = vp.w;
      pic.h = vp.h;
    }
    if (!pic.texture) return;
    if (active) {
      SDL_SetRenderTarget(renderer_, pic.texture);
      render_view(cam, view);
      SDL_SetRenderTarget(renderer_, nullptr);
      pic.drawn = true;
    }
    if (pic.drawn) shown_pictures_.push_back({pic.texture, vp});
  }

  void render_view(const Camera& cam, Vec2 view) {
    const SDL_Color bg = to_sdl(cam.background);
    SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, bg.a);
    const SDL_Rect all{0, 0, static_cast<int>(view.x), static_cast<int>(view.y)};
    // A filled rectangle respects the viewport, whereas SDL_RenderClear would wipe the whole
    // target along with cameras already drawn.
    SDL_RenderFillRect(renderer_, &all);
    // Sprites outside the view are skipped (a bounding circle against the view's rectangle).
    const Vec3 c = cam.entity().position();
    // The width follows the view's shape: ortho_size 12 in a 1280 by 720 view reaches about 21.3
    // units to each side.
    const float half_h = cam.ortho_size, half_w = cam.ortho_size * view.x / view.y;
    for (const SpriteItem& s : sprites_) {
      if (!(cam.culling_mask & mask_of(s.r->entity().layer))) continue;
      const Vec3 p = s.r->entity().position();
      // Half the sum of the sides is never less than half the diagonal, so no rotation can bring a
      // skipped sprite into view. For 6 by 8 it gives 7, while the corners lie 5 from the centre.
      // The absolute values keep negative sizes from shrinking it.
      const float reach = 0.5f * (std::fabs(s.r->size.x) + std::fabs(s.r->size.y));
      if (std::fabs(p.x - c.x) > half_w + reach || std::fabs(p.y - c.y) > half_h + reach) continue;
      draw_sprite(cam, view, *s.r);
    }
  }

  // --- world-space canvases: overhead bars ---
  void draw_world_canvases(World& world, const Camera& cam, Vec2 px) {
    // The background list is drawn beneath all ImGui windows, so overhead bars stay below the
    // screen widgets.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    for (const auto& e : world.entities()) {
      if (!e->active_in_hierarchy() || e->destroying()) continue;
      auto* canvas = e->Get<UiCanvas>();
      if (!canvas || !canvas->enabled() || canvas->space != UiCanvas::Space::world) continue;
      draw_world_widget(*e, cam, px, dl);
    }
  }

  void draw_world_widget(Entity& e, const Camera& cam, Vec2 px, ImDrawList* dl) {
    if (!e.active_in_hierarchy()) return;
    const float ppu = cam.PixelsPerUnit(px);
    const Vec2 c = cam.WorldToScreen(e.position().xy(), px);
    if (auto* s = e.Get<UiSlider>(); s && s->enabled())
      if (Entity* f = s->fill.get())
        if (auto* img = f->Get<UiImage>()) img->fill = s->normalized();
    if (auto* img = e.Get<UiImage>(); img && img->enabled()) {
      const ImVec2 a(c.x - img->size.x * 0.5f * ppu, c.y - img->size.y * 0.5f * ppu);
      const ImVec2 b(a.x + img->size.x * ppu * std::clamp(img->fill, 0.f, 1.f), c.y + img->size.y * 0.5f * ppu);
      if (SDL_Texture* t = texture(img->sprite))
        dl->AddImage(t, a, b, ImVec2(0, 0), ImVec2(std::clamp(img->fill, 0.f, 1.f), 1), to_im(img->color));
      else if (img->sprite.empty())
        dl->AddRectFilled(a, b, to_im(img->color));
    }
    if (auto* t = e.Get<UiText>(); t && t->enabled() && !t->text.empty()) {
      float size = std::max(t->font_size * ppu, kLeastWorldTextPixels);
      ImFont* font = font_for(&size);
      const ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 0, t->text.c_str());
      const ImVec2 at = t->centered ? ImVec2(c.x - ts.x * 0.5f, c.y - ts.y * 0.5f) : ImVec2(c.x, c.y - ts.y * 0.5f);
      // A halo round the glyphs, dark under a light text and light under a dark one, so a name
      // in any player's colour reads on the grass and on whatever else lies under it.
      const ImU32 halo = to_im(TextHalo(t->color));
      for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1), ImVec2(1, 1)})
        dl->AddText(font, size, ImVec2(at.x + d.x, at.y + d.y), halo, t->text.c_str());
      dl->AddText(font, size, at, to_im(t->color), t->text.c_str());
    }
    for (Entity* ch : e.children()) draw_world_widget(*ch, cam, px, dl);
  }

  // --- screen canvases: widgets through ImGui windows, one per widget entity ---
  // ImGui stacks its windows in the order they were first made (and puts a new window that never
  // comes to the front on focus behind all others), not in the order they are drawn. So every
  // widget window is moved to the front as it is drawn: the stacking, and with it which window
  // takes the pointer, follows the widget tree every frame (a child over its parent, a later
  // sibling over an earlier one), however the windows came to be made.
  using Rect = UiPixelRect;

  void draw_screen_canvases(World& world, Vec2 px) {
    touch_.BeginLayout();
    std::vector<std::pair<int, Entity*>> roots;
    for (const auto& e : world.entities()) {
      if (!e->active_in_hierarchy() || e->destroying()) continue;
      auto* canvas = e->Get<UiCanvas>();
      if (canvas && canvas->enabled() && canvas->space == UiCanvas::Space::screen) {
        canvas->pixels = px;
        roots.push_back({canvas->sort_order, e.get()});
      }
    }
    std::stable_sort(roots.begin(), roots.end(), [](auto& a, auto& b) { return a.first < b.first; });
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    for (auto& [order, root] : roots) draw_screen_widget(*root, Rect{0, 0, px.x, px.y});
    ImGui::PopStyleVar(3);
    // An open dropdown list stays over every widget, also those drawn after its dropdown.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
      if (ImGuiWindow* popup = g.OpenPopupStack[i].Window) ImGui::BringWindowToDisplayFront(popup);
  }

  template <class T>
  static Ref<T> ref_of(T* c) {
    // Gives queued callbacks a handle in place of a raw pointer. The component may be gone by the
    // time they run, which is why each one tests ref.get() first.
    return Ref<T>(std::static_pointer_cast<T>(c->shared_from_this()));
  }

  void draw_screen_widget(Entity& e, Rect parent) {
    if (!e.active_in_hierarchy()) return;
    const Rect r = UiPlace(e, parent);
    auto* img = e.Get<UiImage>();
    auto* text = e.Get<UiText>();
    auto* slider = e.Get<UiSlider>();
    auto* button = e.Get<UiButton>();
    auto* drop = e.Get<UiDropdown>();
    auto* field = e.Get<UiInputField>();
    auto* down = e.Get<UiPointerDown>();
    if (slider && slider->enabled())
      if (Entity* f = slider->fill.get())
        if (auto* fi = f->Get<UiImage>()) fi->fill = slider->normalized();
    const bool any = img || text || slider || button || drop || field || down;
    if (any) {
      bool inputs = (button && button->enabled()) || (drop && drop->enabled()) || (field && field->enabled()) ||
                    (down && down->enabled()) || (slider && slider->interactable) || (img && img->raycast);
      ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                               ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                               ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                               ImGuiWindowFlags_NoScrollWithMouse;
      if (!inputs) flags |= ImGuiWindowFlags_NoInputs;
      lay_out_touch(e, r, inputs);
      char id[40];
      std::snprintf(id, sizeof id, "##w%p", static_cast<void*>(&e));
      ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
      ImGui::SetNextWindowSize(ImVec2(std::max(r.w, 1.f), std::max(r.h, 1.f)));
      const bool open = ImGui::Begin(id, nullptr, flags);
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      if (open) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 a(r.x, r.y), b(r.x + r.w * (img ? std::clamp(img->fill, 0.f, 1.f) : 1.f), r.y + r.h);
        if (img && img->enabled()) {
          if (SDL_Texture* t = texture(img->sprite))
            dl->AddImage(t, a, b, ImVec2(0, 0), ImVec2(std::clamp(img->fill, 0.f, 1.f), 1), to_im(img->color));
          else if (img->sprite.empty())
            dl->AddRectFilled(a, b, to_im(img->color));
        }
        // A held joystick shows its knob under the finger, so the thumb sees where it pushes.
        Vec2 knob;
        if (img && img->enabled() && touch_.Knob(e.name, &knob)) {
          // On the foreground list: the knob may reach past the stick's own rectangle.
          const float radius = 0.3f * std::min(r.w, r.h);
          ImDrawList* top = ImGui::GetForegroundDrawList();
          top->AddCircleFilled(ImVec2(knob.x, knob.y), radius, IM_COL32(255, 255, 255, 170), 32);
          top->AddCircle(ImVec2(knob.x, knob.y), radius, IM_COL32(40, 40, 40, 200), 32, 2);
        }
        if (button && button->enabled()) {
          ImGui::BeginDisabled(!button->interactable);
          if (ImGui::Button(button->label.empty() ? "##b" : button->label.c_str(), ImVec2(r.w, r.h)))
            callbacks_.push_back([ref = ref_of(button)] {
              if (auto* bt = ref.get(); bt && bt->on_click) bt->on_click();
            });
          ImGui::EndDisabled();
        }
        if (slider && slider->enabled() && slider->interactable) {
          float v = slider->value;
          ImGui::SetNextItemWidth(r.w);
          if (ImGui::SliderFloat("##s", &v, slider->min_value, slider->max_value)) {
            slider->set_value(v);
            callbacks_.push_back([ref = ref_of(slider), v] {
              if (auto* s = ref.get(); s && s->on_value_changed) s->on_value_changed(v);
            });
          }
        }
        if (drop && drop->enabled()) draw_dropdown(*drop, r);
        if (field && field->enabled()) draw_field(*field, r);
        if (down && down->enabled()) {
          ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
          ImGui::InvisibleButton("##pd", ImVec2(std::max(r.w, 1.f), std::max(r.h, 1.f)));
          if (ImGui::IsItemActivated())
            callbacks_.push_back([ref = ref_of(down)] {
              if (auto* d = ref.get(); d && d->on_pointer_down) d->on_pointer_down();
            });
        }
        if (text && text->enabled() && !text->text.empty()) {
          float fs = text->font_size;
          ImFont* font = font_for(&fs);
          const ImVec2 ts = font->CalcTextSizeA(fs, 1e9f, r.w > 0 ? r.w : 0, text->text.c_str());
          const ImVec2 at = text->centered ? ImVec2(r.x + (r.w - ts.x) * 0.5f, r.y + (r.h - ts.y) * 0.5f) : ImVec2(r.x, r.y);
          dl->AddText(font, fs, at, to_im(text->color), text->text.c_str(), nullptr, r.w > 0 ? r.w : 0);
        }
      }
      ImGui::End();
    }
    for (Entity* ch : e.children()) draw_screen_widget(*ch, r);
  }

  // Vertical frame padding that makes a one-line widget fill its rectangle's height, and at
  // least kFingerPixels high: ImGui sizes frames from the font and padding, not from the window.
  static ImVec2 finger_padding(Rect r) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float height = std::max(r.h, kFingerPixels);
    return ImVec2(st.FramePadding.x * 2, std::max(st.FramePadding.y, 0.5f * (height - ImGui::GetFontSize())));
  }

  void draw_dropdown(UiDropdown& d, Rect r) {
    const int n = static_cast<int>(d.options.size());
    const char* shown = !d.caption.empty() ? d.caption.c_str()
                        : (d.value >= 0 && d.value < n) ? d.options[static_cast<size_t>(d.value)].c_str()
                                                        : "";
    ImGui::SetNextItemWidth(r.w);
    // The list's entries as tall as the closed dropdown, so each takes a fingertip; the list as
    // tall as its entries (ImGui would size it for entries of one line of text, and scroll).
    const float entry = std::max(r.h, kFingerPixels);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float list = static_cast<float>(n) * (entry + st.ItemSpacing.y) - st.ItemSpacing.y + 2 * st.WindowPadding.y;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, list));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, finger_padding(r));
    const bool opened = ImGui::BeginCombo("##d", shown);
    ImGui::PopStyleVar();
    if (opened) {
      // Each entry's words in the middle of its height, as on the closed dropdown.
      ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
      for (int i = 0; i < n; ++i) {
        if (ImGui::Selectable(d.options[static_cast<size_t>(i)].c_str(), i == d.value, 0, ImVec2(0, entry))) {
          d.value = i;
          callbacks_.push_back([ref = ref_of(&d), i] {
            if (auto* dd = ref.get(); dd && dd->on_value_changed) dd->on_value_changed(i);
          });
        }
      }
      ImGui::PopStyleVar();
      ImGui::EndCombo();
    }
  }

  void draw_field(UiInputField& f, Rect r) {
    char buf[256];
    const size_t limit = std::min<size_t>(sizeof buf - 1, f.character_limit > 0 ? static_cast<size_t>(f.character_limit) : 255);
    const size_t n = std::min(f.text.size(), limit);
    std::copy_n(f.text.data(), n, buf);
    buf[n] = '\0';
    ImGui::SetNextItemWidth(r.w);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, finger_padding(r));
    const bool edited = ImGui::InputTextWithHint("##f", f.placeholder.c_str(), buf, limit + 1);
    ImGui::PopStyleVar();
    if (edited) {
      f.text = buf;
      callbacks_.push_back([ref = ref_of(&f), t = f.text] {
        if (auto* ff = ref.get(); ff && ff->on_value_changed) ff->on_value_changed(t);
      });
    }
    if (ImGui::IsItemDeactivatedAfterEdit())
      callbacks_.push_back([ref = ref_of(&f), t = f.text] {
        if (auto* ff = ref.get(); ff && ff->on_end_edit) ff->on_end_edit(t);
      });
  }

  DisplayOptions opt_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool sdl_up_ = false, imgui_up_ = false, closed_ = false;
  bool watching_ = false;    // the visibility watch is installed
  World* world_ = nullptr;   // the world of the last PollEvents, which the visibility watch pauses
  bool snap_to_pixels_ = false;  // drawn by SDL's software renderer
  int vsync_ = 0;  // made without waiting for the display's refresh
  std::map<std::string, SDL_Texture*> textures_;
  std::map<const Camera*, Picture> pictures_;
  std::vector<SpriteItem> sprites_;
  std::vector<std::function<void()>> callbacks_;
  TouchControls touch_;
  bool touch_drives_pointer_ = false;  // the last pointing device was a finger
  static constexpr long long kMouseFinger = -7;  // the finger the mouse is on the on-screen controls
  bool mouse_finger_ = false;                     // the mouse holds the joystick or a button
  ImFont* small_fonts_[kSmallLast - kSmallFirst + 1] = {};  // made at each small size
  std::vector<UiPixelRect> interface_;  // where the pointer is over the interface, as last drawn
  std::vector<std::pair<SDL_Texture*, SDL_Rect>> shown_pictures_;  // kept camera pictures, this frame
};

}  // namespace

std::unique_ptr<Display> OpenSdlDisplay(const DisplayOptions& options, std::string* error) {
  auto d = std::make_unique<SdlDisplay>();
  if (!d->Open(options, error)) return nullptr;
  // Store pages and other addresses open through SDL once there is a window.
  System::set_url_opener([](std::string_view url) { return SDL_OpenURL(std::string(url).c_str()) == 0; });
  return d;
}

}  // namespace plat

// The window of the desktop display: SDL's window and renderer, Dear ImGui over them with its
// fonts, and showing and saving a drawn frame (sdl_display.h).
#include "platform/gfx/app.h"
#include "platform/gfx/sdl_display.h"

#include "platform/log.h"
#include "platform/system.h"

#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <stb_image_write.h>

#include <cstdio>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <unistd.h>
#endif

namespace plat {
namespace sdl {
namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kFontPixels = 18;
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
// A button's face without the pointer on it: ImGui's dark style's blue as it shows over its dark
// window background, but opaque, so the field never shows through an on-screen panel.
const ImVec4 kButtonFace{0.16f, 0.30f, 0.45f, 1.f};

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

}  // namespace

bool SdlDisplay::Open(const DisplayOptions& o, std::string* error) {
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
  load_fonts();
  ImGui::StyleColorsDark();
  ImGui::GetStyle().Colors[ImGuiCol_Button] = kButtonFace;
  ImGui_ImplSDL2_InitForSDLRenderer(window_);
  ImGui_ImplSDLRenderer_Init(renderer_);
  imgui_up_ = true;
  return true;
}

void SdlDisplay::load_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (std::FILE* f = std::fopen(kFontFile, "rb")) {
    std::fclose(f);
    io.Fonts->AddFontFromFileTTF(kFontFile, kFontPixels, nullptr, kNameGlyphs);
    for (int px = kSmallFirst; px <= kSmallLast; ++px)
      small_fonts_[px - kSmallFirst] = io.Fonts->AddFontFromFileTTF(kFontFile, static_cast<float>(px), nullptr,
                                                                    kNameGlyphs);
  } else {
    log_error(std::string("font missing: ") + kFontFile + "; using the built-in one");
    io.Fonts->AddFontDefault();
  }
}

SdlDisplay::~SdlDisplay() {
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

Vec2 SdlDisplay::size() const {
  int w = 1, h = 1;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))};
}

void SdlDisplay::Present() {
  if (App::vsync_count() != vsync_) {
    vsync_ = App::vsync_count();
    SDL_RenderSetVSync(renderer_, vsync_ > 0 ? 1 : 0);
  }
  SDL_RenderPresent(renderer_);
}

bool SdlDisplay::SaveScreenshot(const std::string& file, std::string* error) {
  const Vec2 px = size();
  const int w = static_cast<int>(px.x), h = static_cast<int>(px.y);
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderSetViewport(renderer_, nullptr);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4) != 0)
    return fail(error, std::string("SDL_RenderReadPixels: ") + SDL_GetError());
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  if (!stbi_write_png(file.c_str(), w, h, 4, pixels.data(), w * 4)) return fail(error, "cannot write " + file);
  return true;
}

}  // namespace sdl

std::unique_ptr<Display> OpenSdlDisplay(const DisplayOptions& options, std::string* error) {
  auto d = std::make_unique<sdl::SdlDisplay>();
  if (!d->Open(options, error)) return nullptr;
  // Store pages and other addresses open through SDL once there is a window.
  System::set_url_opener([](std::string_view url) { return SDL_OpenURL(std::string(url).c_str()) == 0; });
  return d;
}

}  // namespace plat

// The drawing layer behind a small interface: a window that turns device events into the world's
// input, draws the world (sprites, cameras, widgets) and saves screenshots. The headless program
// makes none, so nothing is drawn and no display is needed.
#pragma once
#include "platform/types.h"

#include <memory>
#include <optional>
#include <string>

namespace plat {

class World;

struct DisplayOptions {
  std::string title = "Arena";
  int width = 1280, height = 720;  // pixels, the window's first size; it can be resized
  bool read_devices = true;        // false: keyboard and pointer do not feed the input (scripted runs)
};

class Display {
 public:
  virtual ~Display() = default;
  // Reads window and device events into the world's input. False once the window was closed.
  virtual bool PollEvents(World& world) = 0;
  // Runs the widget callbacks (clicks, pointer-downs, edits) gathered while drawing the last frame.
  virtual void RunWidgetCallbacks() = 0;
  // Draws one frame of the world into the back buffer (the world's draw hook calls this).
  virtual void Draw(World& world) = 0;
  // Shows the frame drawn last.
  virtual void Present() = 0;
  // Writes the frame drawn last as a PNG file; false with the reason in *error.
  virtual bool SaveScreenshot(const std::string& png_file, std::string* error) = 0;
  // Moves the pointer to `pixel` (window pixels, from the top left) and, when `left_down` is given,
  // presses or releases the left button there: through the window's own event queue, as the device
  // would, for the next PollEvents and frame. For tests and scripted runs.
  virtual void InjectPointer(Vec2 pixel, std::optional<bool> left_down) = 0;
  // A finger's touch, slide or lift at `pixel` (window pixels), through the window's event queue
  // as a touch screen sends it, for the next PollEvents. For tests and scripted runs.
  enum class Finger { down, move, up };
  virtual void InjectFinger(long long finger, Vec2 pixel, Finger phase) = 0;
  // Window size in pixels.
  virtual Vec2 size() const = 0;
};

// The SDL2 window with SDL_Renderer and Dear ImGui; nullptr with the reason when none can be opened
// (no display).
std::unique_ptr<Display> OpenSdlDisplay(const DisplayOptions& options, std::string* error);

// The game's way to the same window: loads the display layer, the module kDisplayModule beside
// the program, on first use, and opens its window (nullptr with the reason when the module or the
// display is missing). The program itself then links neither SDL nor Dear ImGui.
inline constexpr const char* kDisplayModule = "libarena_display.so";
std::unique_ptr<Display> OpenDisplay(const DisplayOptions& options, std::string* error);

}  // namespace plat

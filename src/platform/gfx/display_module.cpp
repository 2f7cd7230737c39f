// The entry of the display layer built as a module (libarena_display.so): the game loads it only
// when it opens a window, so a headless game never maps SDL and the audio, X11 and Wayland
// libraries behind it. The module holds the SDL window and Dear ImGui; the engine and the drawing
// components it reads are the program's own (the program exports them), so both sides share one
// world, one widget registry and one set of component types.
#include "platform/gfx/display.h"

extern "C" plat::Display* arena_display_open(const plat::DisplayOptions* options, std::string* error) {
  return plat::OpenSdlDisplay(*options, error).release();
}

#include "apps/game/desktop_window.h"

// Without the desktop window (a build without SDL) the game runs headless only, and Run never
// calls this.
#if ARENA_HAVE_DESKTOP
#include "apps/game/bot.h"
#include "apps/game/frame_loop.h"
#include "apps/game/input_script.h"
#include "apps/game/options.h"
#include "apps/game/stop_signals.h"
#include "platform/gfx/display.h"
#include "platform/log.h"
#include "platform/world.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace game {
namespace {

// One frame of the window: its events, the input, the world's frame, the picture. False once the
// window was closed or the run is done. The desktop loop and the browser's animation frame call it.
struct WindowFrame {
  plat::World& world;
  const Options& opt;
  plat::Display& display;
  InputScript* script;
  Bot* bot;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
  int rc = 0;
  std::string shown_scene{};  // the scene the log last named

  bool operator()() {
    display.RunWidgetCallbacks();
    if (!display.PollEvents(world)) return false;
    if (script) script->Apply(world.time(), world.input());
    if (bot) bot->Drive(world);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    world.Frame(static_cast<float>(std::chrono::duration<double>(now - last).count()));
    last = now;
    if (world.scene() != shown_scene) plat::log_info("scene " + (shown_scene = world.scene()));
    const bool done = (opt.seconds >= 0 && elapsed >= opt.seconds) ||
                      (opt.frames >= 0 && world.frame_count() >= opt.frames) || StopAsked();
    std::string error;
    if (done && !opt.screenshot.empty() && !display.SaveScreenshot(opt.screenshot, &error)) {
      std::fprintf(stderr, "game: screenshot: %s\n", error.c_str());
      rc = 1;
    }
    display.Present();
    return !done;
  }
};

}  // namespace

int RunDesktop(plat::World& world, const Options& opt, InputScript* script, Bot* bot) {
  plat::DisplayOptions dopt;
  dopt.read_devices = script == nullptr;
  dopt.width = opt.window_width;
  dopt.height = opt.window_height;
  std::string error;
  std::unique_ptr<plat::Display> display = plat::OpenDisplay(dopt, &error);
  if (!display) {
    std::fprintf(stderr, "game: cannot open the window: %s (use --headless without a display)\n", error.c_str());
    return 2;
  }
  world.draw_hook = [&] { display->Draw(world); };
  WindowFrame frame{world, opt, *display, script, bot};
  RunFrames(world.prefs(), [&] { return frame(); });
  world.draw_hook = nullptr;
  return frame.rc;
}

}  // namespace game
#endif

// The browser's animation frame calls the window's frame, at most at the application's target
// frame rate (the display's refresh, 60 or 120 a second, is faster than the game's 30). The
// preferences store writes each change as it is made; the page going away or being hidden writes
// it once more, since a page never reaches the end of Run.
#include "apps/game/frame_loop.h"

#include "platform/gfx/app.h"
#include "platform/prefs.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

namespace game {
namespace {
// What the page's callbacks reach: the frame and the world's preferences store.
struct Page {
  std::function<bool()> frame;
  plat::Prefs* prefs;
};

const char* save_on_leave(int, const void*, void* page) {
  static_cast<Page*>(page)->prefs->Save();
  return nullptr;  // no "leave this page?" question
}

// A hidden tab may be closed, or its process ended, without another event.
EM_BOOL save_when_hidden(int, const EmscriptenVisibilityChangeEvent* e, void* page) {
  if (e->hidden) static_cast<Page*>(page)->prefs->Save();
  return EM_FALSE;
}

// Whether the animation frame at `now` (ms) runs the game's frame. Frames are due every 1/fps s
// from the last due time, not from the last frame, so the rate holds on average although the
// display's ticks fall between due times; a tick a little early counts (the display's own jitter),
// and after a stall (a hidden tab) the schedule starts again from now rather than catching up.
bool frame_due(double now) {
  static double due = 0;
  const int fps = plat::App::target_frame_rate();
  if (fps <= 0) return true;
  const double period = 1000.0 / fps, early = 2.0;  // ms
  if (now < due - early) return false;
  due = now - due > period ? now + period : due + period;
  return true;
}

void one_frame(void* arg) {
  if (!frame_due(emscripten_get_now())) return;
  auto* page = static_cast<Page*>(arg);
  if (!page->frame()) {
    emscripten_cancel_main_loop();
    page->prefs->Save();
  }
}
}  // namespace

void RunFrames(plat::Prefs& prefs, const std::function<bool()>& frame) {
  // Lives as long as the page: the browser calls it after this returns to nowhere.
  auto* kept = new Page{frame, &prefs};
  emscripten_set_beforeunload_callback(kept, &save_on_leave);
  emscripten_set_visibilitychange_callback(kept, EM_FALSE, &save_when_hidden);
  emscripten_set_main_loop_arg(&one_frame, kept, 0, 1);
}

}  // namespace game

// The browser's animation frame calls the window's frame. The preferences store writes each
// change as it is made; the page going away writes it once more, since a page never reaches the
// end of Run.
#include "apps/game/frame_loop.h"

#include "platform/prefs.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

namespace game {
namespace {
const char* save_on_leave(int, const void*, void*) {
  plat::Prefs::Instance().Save();
  return nullptr;  // no "leave this page?" question
}

// A hidden tab may be closed, or its process ended, without another event.
EM_BOOL save_when_hidden(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (e->hidden) plat::Prefs::Instance().Save();
  return EM_FALSE;
}

void one_frame(void* arg) {
  auto* frame = static_cast<std::function<bool()>*>(arg);
  if (!(*frame)()) {
    emscripten_cancel_main_loop();
    plat::Prefs::Instance().Save();
  }
}
}  // namespace

void RunFrames(const std::function<bool()>& frame) {
  emscripten_set_beforeunload_callback(nullptr, &save_on_leave);
  emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, &save_when_hidden);
  // Lives as long as the page: the browser calls it after this returns to nowhere.
  auto* kept = new std::function<bool()>(frame);
  emscripten_set_main_loop_arg(&one_frame, kept, 0, 1);
}

}  // namespace game

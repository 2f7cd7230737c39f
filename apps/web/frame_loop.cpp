// The browser's animation frame calls the window's frame; the preferences are written now and
// then and when the page goes away, since a page never reaches the end of Run.
#include "apps/game/frame_loop.h"

#include "platform/prefs.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

namespace game {
namespace {
constexpr int kSaveEveryFrames = 120;  // about every 2 s at 60 frames per second

const char* save_on_leave(int, const void*, void*) {
  plat::Prefs::Instance().Save();
  return nullptr;  // no "leave this page?" question
}

void one_frame(void* arg) {
  static int frames = 0;
  auto* frame = static_cast<std::function<bool()>*>(arg);
  if (!(*frame)()) {
    emscripten_cancel_main_loop();
    plat::Prefs::Instance().Save();
    return;
  }
  if (++frames % kSaveEveryFrames == 0) plat::Prefs::Instance().Save();
}
}  // namespace

void RunFrames(const std::function<bool()>& frame) {
  emscripten_set_beforeunload_callback(nullptr, &save_on_leave);
  // Lives as long as the page: the browser calls it after this returns to nowhere.
  auto* kept = new std::function<bool()>(frame);
  emscripten_set_main_loop_arg(&one_frame, kept, 0, 1);
}

}  // namespace game

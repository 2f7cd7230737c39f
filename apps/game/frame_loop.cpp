#include "apps/game/frame_loop.h"

#include "platform/gfx/app.h"

#include <chrono>
#include <thread>

namespace game {

void RunFrames(plat::Prefs&, const std::function<bool()>& frame) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  while (frame()) {
    // One frame at the application's target frame rate (the match sets it; --fps before that).
    const int fps = plat::App::target_frame_rate();
    next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(fps > 0 ? 1.0 / fps : 0.0));
    if (next < clock::now()) next = clock::now();
    std::this_thread::sleep_until(next);
  }
}

}  // namespace game

#include "apps/game/frame_loop.h"

#include <thread>

namespace game {

void RunFrames(plat::Prefs&, const std::function<bool()>& frame) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  while (frame()) {
    next += std::chrono::duration_cast<clock::duration>(FrameLength());
    if (next < clock::now()) next = clock::now();
    std::this_thread::sleep_until(next);
  }
}

}  // namespace game

// The bot's building: when its commander can pay for a building and is not fighting (it has lost
// no health for 1 s), it presses
// that kind's build slot (the ghost begins under the pointer at the commander), drags the pointer
// with "Fire1" held to a free spot 20 units or more away, and releases there, as a player does. It
// builds the income buildings and a "Home" first, then a tower, then goes round again while the
// limits allow. A spot that turns out red places nothing; it tries another a little later.
#pragma once
#include "platform/types.h"

#include <cstddef>

namespace plat {
class World;
}

namespace game {

class Bot_Build {
 public:
  // Sets this frame's input while a placement runs; true then (the rest of the bot waits).
  bool Drive(plat::World& world);

 private:
  enum class Phase { idle, dragging, releasing };
  Phase phase_ = Phase::idle;
  int frames_ = 0;         // frames dragged so far
  float next_try_ = 0;     // world time of the next look at the build panel, seconds
  plat::Vec2 spot_{};      // where the ghost is dragged, world units
  std::size_t next_ = 0;   // the wish list's next entry
  float last_hp_ = 0;      // the commander's health last frame
  float hurt_at_ = -1e9f;  // world time the commander last lost health, seconds
};

}  // namespace game

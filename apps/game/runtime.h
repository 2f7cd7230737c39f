// Start-up and the main loop of the game program.
#pragma once
#include "apps/game/options.h"

namespace plat {
class World;
}

namespace game {

class Status;

// The world Run is running and its status line (both null outside Run): what a host such as the
// page reads between frames.
struct Running {
  plat::World* world = nullptr;
  const Status* status = nullptr;
};
const Running& Current();

// Runs the game as the options say; returns the process exit code.
int Run(const Options& opt);

}  // namespace game

// Start-up and the main loop of the game program.
#pragma once
#include "apps/game/options.h"

namespace game {

// Runs the game as the options say; returns the process exit code.
int Run(const Options& opt);

}  // namespace game

// The desktop game's window: each frame its events, the input (the script's or the bot's), the
// world's frame, the picture, until the window is closed or the run is done.
#pragma once

namespace plat {
class World;
}

namespace game {

class Bot;
class InputScript;
struct Options;

// The window's frames until it is closed or the run is done (--seconds, --frames, a stop signal),
// saving the last picture when --screenshot asks; the exit code (2: no window opened). Only in a
// build with the desktop window (ARENA_HAVE_DESKTOP).
int RunDesktop(plat::World& world, const Options& opt, InputScript* script, Bot* bot);

}  // namespace game

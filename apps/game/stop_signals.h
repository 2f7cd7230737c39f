// A stop asked from outside the game: SIGTERM (a service manager, `kill`) or SIGINT (Ctrl-C). The
// handler only raises a flag; the frame loop reads it between frames, leaves the room, saves and
// ends the run with exit code 0, as a window closed by the player does. A second signal ends the
// process at once. The browser has no signals.
#pragma once

namespace game {

// Installs the handlers (once; later calls do nothing).
void InstallStopSignals();
// The signal that asked the game to stop, or 0 while none has.
int StopSignal();
// Whether a signal asked the game to stop; the first call that sees one logs which it was.
bool StopAsked();

}  // namespace game

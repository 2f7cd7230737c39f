// Who calls the window's frame function: a loop paced at the application's target frame rate on
// desktops, the browser's animation frame in the web build. Game and engine code never block in a
// loop of their own.
#pragma once
#include "platform/prefs.h"

#include <functional>

namespace game {

// Calls `frame` once per frame until it returns false. On desktops it returns then. In the browser
// it never returns: the page's animation frame calls `frame` from then on, and the caller's stack
// stays as it was (its locals live on), so what `frame` refers to there remains valid. The page
// going away or hidden writes `prefs` (the world's store) once more.
void RunFrames(plat::Prefs& prefs, const std::function<bool()>& frame);

}  // namespace game

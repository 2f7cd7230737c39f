// What the page brings to the platform layer: whether its pointer is a finger, its functions (the
// ad bridge), new tabs for addresses, localStorage for the preferences, whether it is online
// (navigator.onLine and its events), and the options in the page's address (?room=N&name=...&server=ws://...).
#pragma once
#include "apps/game/options.h"

namespace web {

// Installs the browser's implementations of the platform hooks; call before anything else.
void InstallBrowserPlatform();

// Options from the page's query string; unknown or malformed parameters are ignored (a relay
// address that cannot be read is named in the log).
void ReadPageOptions(game::Options& opt);

}  // namespace web

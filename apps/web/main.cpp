// The game in the page: the browser's platform, then the same start-up as the desktop game; from
// there the browser's animation frame runs it (Run does not return).
#include "apps/game/runtime.h"
#include "apps/web/browser_platform.h"

int main() {
  web::InstallBrowserPlatform();
  game::Options opt;
  opt.assets = "/assets";  // packed into game.data
  opt.fps = 60;
  // "local" in the region map is the relay that served the page (its own host and port), never a
  // fixed port on this machine: a page cannot host a relay for others.
  opt.embedded_port = 0;
  web::ReadPageOptions(opt);
  return game::Run(opt);
}

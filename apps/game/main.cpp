// The game: desktop window, or --headless for bots, load tests and black-box checks.
#include "apps/game/options.h"
#include "apps/game/runtime.h"

int main(int argc, char** argv) {
  game::Options opt;
  if (int rc = game::ParseOptions(argc, argv, opt); rc >= 0) return rc;
  return game::Run(opt);
}

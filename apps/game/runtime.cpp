#include "apps/game/runtime.h"

#include "apps/game/status.h"
#include "platform/assets.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/world.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace game {
namespace {

void apply_prefs(const Options& opt) {
  plat::Prefs& prefs = plat::Prefs::Instance();
  prefs.Open(opt.pref_file.empty() ? plat::Prefs::DefaultFile() : opt.pref_file);
  for (const auto& [key, value] : opt.prefs) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX)
      prefs.SetInt(key, static_cast<int>(n));
    else
      prefs.SetString(key, value);
  }
}

// Real-time loop: frames at the target rate until the time is up.
void run_for_seconds(plat::World& world, const Options& opt, Status& status) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto frame_len = std::chrono::duration<double>(1.0 / opt.fps);
  auto last = start;
  auto next = start;
  for (;;) {
    const auto now = clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    world.Frame(static_cast<float>(std::chrono::duration<double>(now - last).count()));
    last = now;
    status.Maybe(world, elapsed);
    if (opt.seconds >= 0 && elapsed >= opt.seconds) break;
    next += std::chrono::duration_cast<clock::duration>(frame_len);
    if (next < clock::now()) next = clock::now();
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int Run(const Options& opt) {
  if (!opt.assets.empty()) plat::set_asset_root(opt.assets);
  if (opt.seed >= 0) plat::Random::Seed(static_cast<std::uint32_t>(opt.seed));
  apply_prefs(opt);

  std::string problem;
  if (!CheckDesignerData(problem)) {
    std::fprintf(stderr, "game: cannot start: %s\n", problem.c_str());
    return 2;
  }

  if (!opt.headless) {
    std::fprintf(stderr, "game: the desktop window is not built yet; run with --headless\n");
    return 2;
  }

  plat::World world;
  Status status(opt.status_every);
  if (opt.frames >= 0) {
    const float dt = 1.0f / static_cast<float>(opt.fps);
    for (long i = 0; i < opt.frames; ++i) {
      world.Frame(dt);
      status.Maybe(world, world.time());
    }
  } else {
    run_for_seconds(world, opt, status);
  }
  status.Print(world, world.time());
  plat::Prefs::Instance().Save();
  return 0;
}

}  // namespace game

#include "apps/game/stop_signals.h"

#include "platform/log.h"

#include <csignal>
#include <string>

namespace game {
namespace {
volatile std::sig_atomic_t g_stop_signal = 0;

// A second signal while the game leaves (an impatient Ctrl-C) ends the process at once, as the
// signal's own action would have. Only async-signal-safe calls here.
extern "C" void on_stop_signal(int sig) {
  if (g_stop_signal != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_stop_signal = sig;
}
}  // namespace

void InstallStopSignals() {
#ifndef __EMSCRIPTEN__
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  // The window's library installs its own handlers only where none is set, so these stay.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
#endif
}

int StopSignal() { return g_stop_signal; }

bool StopAsked() {
  const int sig = StopSignal();
  if (sig == 0) return false;
  static bool told = false;
  if (!told) plat::log_info(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  told = true;
  return true;
}

}  // namespace game

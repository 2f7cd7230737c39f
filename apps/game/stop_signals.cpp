#include "apps/game/stop_signals.h"

#include <csignal>

namespace game {
namespace {
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }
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

}  // namespace game

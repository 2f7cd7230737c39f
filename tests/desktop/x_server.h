// An X server of a test's own: Xvfb on a display number it picks itself and reports back
// (-displayfd), so tests running side by side, also another checkout's, never share a display or
// race for one. Its screen is 1280 x 720 pixels; a window may be smaller (a phone's 844 x 390).
#pragma once
#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

// Xvfb on a free display number: it prints the number it took (-displayfd 1, its output) on a line
// of its own. Stopped (SIGTERM, so it removes its lock file and socket) when destroyed.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool Start(std::string* error) {
    proc_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    const auto number = proc_->line_where(
        [](const std::string& l) { return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos; });
    if (!proc_->started() || !number) {
      *error = "Xvfb did not start (the xvfb package): " + proc_->output();
      return false;
    }
    display_ = ":" + *number;
    return true;
  }
  ~XServer() {
    if (proc_) {
      proc_->signal(SIGTERM);
      proc_->wait(std::chrono::seconds(10));
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> proc_;
  std::string display_;
};

// The X server of this test process: started on first use, stopped when the process ends. Its
// display (":N"), or "" with the reason in *error when Xvfb would not start (it is not tried again).
inline std::string shared_x_display(std::string* error) {
  static XServer x;
  static std::string failure;
  static const bool up = x.Start(&failure);
  if (!up) *error = failure;
  return x.display();
}

}  // namespace testsupport

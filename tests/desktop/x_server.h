// An X server of a test's own: Xvfb on a display number it picks itself and reports back
// (-displayfd), so tests running side by side, also another checkout's, never share a display or
// race for one. Its screen is 1280 x 720 pixels; a window may be smaller (a phone's 844 x 390).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Xvfb on a free display number: it writes the number it took to the pipe given with -displayfd.
// Stopped (SIGTERM) when destroyed.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool Start(std::string* error) {
    int fds[2];
    if (::pipe(fds) != 0) return fail(error, "pipe");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    while (pid_ > 0) {
      pollfd p{fds[0], POLLIN, 0};
      char c = 0;
      if (::poll(&p, 1, 10000) <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (pid_ <= 0 || number.empty()) return fail(error, "Xvfb did not start (the xvfb package)");
    display_ = ":" + number;
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  static bool fail(std::string* error, const char* what) {
    *error = what;
    return false;
  }
  pid_t pid_ = -1;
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

// The one way tests (and load benchmarks) start a program: spawned with its arguments and extra
// environment, its stdout and stderr written to a log file of the test's own, read back line by
// line while it runs; wait for a line or an exit with a deadline; killed and reaped on
// destruction, so no test leaves a process behind.
//
//   testsupport::Child relay({RELAY_BIN, "--listen", "127.0.0.1:0"});
//   const auto line = relay.line_with("listening");   // std::nullopt: not within 10 s, or it exited
//   relay.signal(SIGTERM);
//   EXPECT_EQ(relay.wait(std::chrono::seconds(10)), 0);
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testsupport {
using Clock = std::chrono::steady_clock;

class Child {
 public:
  // `argv[0]`: a path, or a name looked up in PATH. `env`: "NAME=value" entries that replace or join
  // this process's environment for the child; a bare "NAME" removes that variable. `log`: where its
  // output goes (a file in a folder of this child's own when empty).
  explicit Child(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                 std::filesystem::path log = {})
      : log_(std::move(log)) {
    if (argv.empty()) return;
    if (log_.empty()) {
      own_ = std::make_unique<TempDir>("arena-child");
      if (own_->path().empty()) return;
      log_ = own_->path() / "output.log";
    }
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    // Nothing else of ours goes with it: a socket the test holds (a raw client, say) must close
    // when the test closes it, not live on in every child started while it was open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> vars = environment(env);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out);
    in_.open(log_, std::ios::binary);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The file its output goes to.
  const std::filesystem::path& log() const { return log_; }

  // The complete lines that arrived since the last call (or since line_where's last match).
  std::vector<std::string> lines() {
    read_more();
    std::vector<std::string> out;
    std::string l;
    while (next_line(l)) out.push_back(std::move(l));
    return out;
  }
  // The next line for which `match` holds, within `timeout`; std::nullopt when none came in time
  // or the program exited without printing one. The lines before it are passed over, those after
  // it stay for the next call.
  std::optional<std::string> line_where(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      const bool gone = exited();  // before reading: what it printed before it exited is read below
      read_more();
      std::string l;
      while (next_line(l))
        if (match(l)) return l;
      if (gone || Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::optional<std::string> line_with(const std::string& needle,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return line_where([&](const std::string& l) { return l.find(needle) != std::string::npos; }, timeout);
  }

  void signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  // Its exit code once it has exited within `timeout` (128 + the signal's number when a signal
  // ended it); -1 when it still runs.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (exited()) return *status_;
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Everything it printed so far.
  const std::string& output() {
    read_more();
    return all_;
  }

 private:
  // This process's environment with `env` applied.
  static std::vector<std::string> environment(const std::vector<std::string>& env) {
    auto name_of = [](const std::string& var) { return var.substr(0, var.find('=')); };
    std::vector<std::string> vars;
    for (const std::string& v : env)
      if (v.find('=') != std::string::npos) vars.push_back(v);
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool replaced = false;
      for (const std::string& v : env) replaced |= name_of(v) == name_of(var);
      if (!replaced) vars.push_back(var);
    }
    return vars;
  }
  bool next_line(std::string& line) {
    const size_t nl = pending_.find('\n');
    if (nl == std::string::npos) return false;
    line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return true;
  }
  bool exited() {
    if (status_) return true;
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void read_more() {
    if (!in_.is_open()) return;
    char buf[8192];
    for (;;) {
      in_.read(buf, sizeof buf);
      const std::streamsize n = in_.gcount();
      if (n <= 0) break;
      pending_.append(buf, static_cast<size_t>(n));
      all_.append(buf, static_cast<size_t>(n));
    }
    in_.clear();  // at the end of what was written so far: more may come
  }

  std::filesystem::path log_;
  std::unique_ptr<TempDir> own_;
  std::ifstream in_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string pending_, all_;
};

// `text` split at its spaces, for arguments written as one line ("--frames 5 --seed 3").
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The port in a line a server printed as it began to listen ("... port=40861 ..."); 0 when none.
inline uint16_t port_of(const std::string& line) {
  const auto at = line.find("port=");
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(line.c_str() + at + 5));
}

// Polls until `done` holds or the time is up.
inline bool eventually(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace testsupport

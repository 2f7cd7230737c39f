// Where the relay benchmarks run: lists of processors, pinning a thread or a
// whole process to some of them, and the bare echo started as a process of its
// own on the relay's processor.
//
//   relay_bench::Cpus relay = relay_bench::parse_cpus("12");
//   relay_bench::pin_thread({13, 14});          // this thread: 13 or 14 only
//   relay_bench::EchoProcess echo(ECHO_BIN, relay);
//   if (!echo.port()) fail(echo.error());
#pragma once
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace relay_bench {

using Cpus = std::vector<int>;

// "A,B,C" (ranges "A-B" too) into processor numbers; non-numbers are skipped.
inline Cpus parse_cpus(const std::string& text) {
  Cpus cpus;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    char* rest = nullptr;
    const long lo = std::strtol(part.c_str(), &rest, 10);
    if (rest != part.c_str()) {
      const long hi = *rest == '-' ? std::strtol(rest + 1, nullptr, 10) : lo;
      for (long c = lo; c <= hi && c - lo < 1024; ++c) cpus.push_back(static_cast<int>(c));
    }
    at = end + 1;
  }
  return cpus;
}

inline std::string cpu_list(const Cpus& cpus) {
  std::string s;
  for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

inline int online_cpus() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

// Keeps the processors the machine has, in order, without repeats.
inline Cpus existing(Cpus cpus) {
  const int online = online_cpus();
  Cpus kept;
  for (int c : cpus)
    if (c >= 0 && c < online && std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(c);
  return kept;
}

inline cpu_set_t cpu_set_of(const Cpus& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

// Pins the calling thread to `cpus` (threads it starts afterwards inherit it);
// false when the kernel refused or the list is empty.
inline bool pin_thread(const Cpus& cpus) {
  if (cpus.empty()) return false;
  const cpu_set_t set = cpu_set_of(cpus);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Each processor's busy time so far in seconds (user, nice, system, irq,
// softirq and steal from /proc/stat), indexed by processor; empty when
// unreadable. Beside a thread's own CPU time it shows what else ran there.
inline std::vector<double> cpu_busy_seconds() {
  std::vector<double> busy;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return busy;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    int cpu = -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle, &iowait,
                    &irq, &softirq, &steal) != 9 ||
        cpu < 0 || cpu >= 4096)
      continue;
    if (busy.size() <= static_cast<size_t>(cpu)) busy.resize(static_cast<size_t>(cpu) + 1);
    busy[static_cast<size_t>(cpu)] = static_cast<double>(user + nice + system + irq + softirq + steal) / tick;
  }
  std::fclose(f);
  return busy;
}

// The bare echo (bench/relay/bare_echo.cpp) as a child process pinned to `cpus`
// (sched_setaffinity on its pid, before any connection reaches it), ended and
// waited for when this goes.
class EchoProcess {
 public:
  EchoProcess(const std::string& program, const Cpus& cpus) {
    int out[2];
    if (::pipe(out) != 0) {
      error_ = "cannot make a pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string arg0 = program, arg1 = "0";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      error_ = "cannot start " + program;
      return;
    }
    const cpu_set_t set = cpu_set_of(cpus);
    if (cpus.empty() || sched_setaffinity(pid_, sizeof set, &set) != 0)
      error_ = "cannot pin the echo to cpus " + cpu_list(cpus);
    // Its first line: "port N".
    std::string line;
    char ch = 0;
    while (line.size() < 64 && ::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    unsigned port = 0;
    if (error_.empty() && std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port <= 65535)
      port_ = static_cast<uint16_t>(port);
    else if (error_.empty())
      error_ = program + " printed \"" + line + "\" where its port was expected";
  }
  ~EchoProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;

  std::optional<uint16_t> port() const { return error_.empty() ? port_ : std::nullopt; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::optional<uint16_t> port_;
  std::string error_;
};

}  // namespace relay_bench

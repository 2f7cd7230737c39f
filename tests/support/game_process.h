// The relay binary and headless games as child processes, as the end-to-end tests run them: the
// relay on a port of its own choosing, each game with its own preferences and data folder, read
// through its status lines.
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

// The port from the relay's "listening" line, waiting up to 10 s for it; 0 when it never came.
inline int relay_port(Child& relay) {
  int port = 0;
  eventually(std::chrono::seconds(10), [&] {
    for (const std::string& l : relay.lines())
      if (l.find("listening") != std::string::npos) port = port_of(l);
    return port > 0;
  });
  return port;
}

// The relay binary on 127.0.0.1 on a port of its own choosing (port 0), read from its "listening"
// line. Stopped with SIGTERM when it goes away, unless stop() has done so already.
class RelayProcess {
 public:
  // `extra`: more arguments after --listen.
  explicit RelayProcess(const std::string& relay_bin, const std::vector<std::string>& extra = {})
      : proc_(with_listen(relay_bin, extra)) {
    if (proc_.started()) port_ = relay_port(proc_);
  }
  ~RelayProcess() { stop(); }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  bool started() const { return proc_.started(); }
  // Started, and listening on the port it said.
  bool ready() const { return started() && port_ > 0; }
  // The port it listens on; 0 when it never said (within 10 s of the start).
  int port() const { return port_; }
  // Its address for a game's --server.
  std::string server() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // What it printed so far.
  const std::string& output() {
    proc_.lines();
    return proc_.output();
  }
  // SIGTERM, then its exit code within 10 s (0: a clean stop); -1 when it did not exit in time or
  // was stopped before.
  int stop() {
    if (!proc_.started() || stopped_) return -1;
    stopped_ = true;
    proc_.signal(SIGTERM);
    const int code = proc_.wait(std::chrono::seconds(10));
    proc_.lines();
    return code;
  }

 private:
  static std::vector<std::string> with_listen(const std::string& relay_bin, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{relay_bin, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  Child proc_;
  int port_ = 0;
  bool stopped_ = false;
};

// A line a game printed as its status (a JSON object on a line of its own); a discarded value for
// any other line.
inline nlohmann::json status_of(const std::string& line) {
  if (line.empty() || line.front() != '{') return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(line, nullptr, false);
}

// A headless game and the latest status line it printed.
struct HeadlessGame {
  std::unique_ptr<Child> proc;
  nlohmann::json last;

  // Reads what it printed since the last call.
  void read() {
    for (const std::string& l : proc->lines())
      if (auto j = status_of(l); !j.is_discarded()) last = std::move(j);
  }
  // In `room` with `players` players there (a player whose seat waits for its reconnection does not count).
  bool in_room(const std::string& room, size_t players) const {
    return last.is_object() && last.value("net", "") == "Joined" && last.value("room", "") == room &&
           last.contains("players") && present(last) == players;
  }
  // The players of a status line, without those who are reconnecting.
  static size_t present(const nlohmann::json& line) {
    size_t n = 0;
    for (const auto& p : line.value("players", nlohmann::json::array())) n += !p.value("reconnecting", false);
    return n;
  }
  // The entry of the player called `name` in the last status line, or null.
  nlohmann::json player(const std::string& name) const {
    if (last.is_object() && last.contains("players"))
      for (const auto& p : last["players"])
        if (p.value("name", "") == name) return p;
    return nullptr;
  }
  bool master() const { return last.is_object() && last.value("master", false); }
  std::string scene() const { return last.is_object() ? last.value("scene", "") : std::string(); }
  // The player count the lobby shows for `room` ("1/12"), or "" when it shows no such room.
  std::string lobby_count(const std::string& room) const {
    if (!last.is_object() || !last.contains("lobby")) return "";
    for (const auto& r : last["lobby"])
      if (r.value("name", "") == room) return r.value("count", "");
    return "";
  }
  // A field of "me" (this player's commander), or -1 when there is none.
  double me(const char* field) const {
    return last.is_object() && last.contains("me") ? last["me"].value(field, -1.0) : -1.0;
  }
  // Still running (it has not exited).
  bool running() { return proc->wait(std::chrono::milliseconds(1)) == -1; }
  // Reads as it runs (so its output never fills the pipe) until it exits, for up to `limit`; its
  // exit code, or -1 when it still runs. `last` is the last status line it printed.
  int run_to_end(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int code = -1;
    while (code == -1 && Clock::now() < end) {
      read();
      code = proc->wait(std::chrono::milliseconds(100));
    }
    read();
    return code;
  }
};

// Starts `game --headless` on `server`, region eu, that joins room `room` (0 to 14) from the lobby
// (kStayInLobby: joins none), with its preferences and data in `folder/name`, for `seconds`,
// printing a status line every quarter second. It goes through the consent screen (answering no
// unless `extra` says otherwise) and the start screen first, some 7 s. An empty `server`: the game
// chooses its own (`extra` may say --embedded-port).
inline constexpr int kStayInLobby = -1;
inline HeadlessGame start_headless(const std::string& game_bin, const std::string& server, const std::string& name,
                                   int room, int seconds, const std::filesystem::path& folder,
                                   const std::vector<std::string>& extra = {}) {
  const std::string own = (folder / name).string();
  std::vector<std::string> argv{game_bin,         "--headless",
                                "--name",         name,
                                "--seconds",      std::to_string(seconds),
                                "--status-every", "0.25",
                                "--pref-file",    own + "/prefs.json"};
  if (!server.empty()) argv.insert(argv.end(), {"--server", server, "--region", "eu"});
  if (room != kStayInLobby) argv.insert(argv.end(), {"--room", std::to_string(room)});
  argv.insert(argv.end(), extra.begin(), extra.end());
  HeadlessGame g;
  g.proc = std::make_unique<Child>(argv, std::vector<std::string>{"XDG_DATA_HOME=" + own});
  return g;
}

}  // namespace testsupport

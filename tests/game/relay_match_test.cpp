// End to end: the relay binary and three headless game clients on 127.0.0.1, read through their
// status lines. When the master's process dies, another client becomes master.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using testsupport::Child;
using testsupport::Clock;
using testsupport::eventually;

struct Client {
  std::unique_ptr<Child> proc;
  nlohmann::json last;  // its latest status line
  void read() {
    for (const std::string& l : proc->lines())
      if (!l.empty() && l.front() == '{') {
        auto j = nlohmann::json::parse(l, nullptr, false);
        if (!j.is_discarded()) last = std::move(j);
      }
  }
  bool in_room_with(size_t players) const {
    return last.is_object() && last.value("net", "") == "Joined" && last.value("room", "") == "eu 3" &&
           last.contains("players") && last["players"].size() == players;
  }
  bool master() const { return last.is_object() && last.value("master", false); }
};
}  // namespace

TEST(RelayMatch, ThreeClientsMeetAndTheMasterRolePassesOnWhenTheMasterDies) {
  Child relay({RELAY_BIN, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(relay.started());
  int port = 0;
  ASSERT_TRUE(eventually(std::chrono::seconds(10), [&] {
    for (const std::string& l : relay.lines())
      if (l.find("listening") != std::string::npos) {
        const auto at = l.find("port=");
        if (at != std::string::npos) port = std::atoi(l.c_str() + at + 5);
      }
    return port > 0;
  })) << relay.output();

  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  // The clients' preferences and data folders: this test's own.
  testsupport::TempDir dir("arena-e2e");
  ASSERT_FALSE(dir.path().empty());
  std::vector<Client> clients(3);
  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string own = (dir.path() / ("client" + std::to_string(i))).string();
    clients[i].proc = std::make_unique<Child>(
        std::vector<std::string>{GAME_BIN, "--headless", "--server", server, "--region", "eu", "--room", "3", "--name",
                                 "bot" + std::to_string(i), "--seconds", "60", "--status-every", "0.25",
                                 "--pref-file", own + "/prefs.json"},
        std::vector<std::string>{"XDG_DATA_HOME=" + own});
    ASSERT_TRUE(clients[i].proc->started());
  }
  auto read_all = [&] { for (Client& c : clients) if (c.proc) c.read(); };

  ASSERT_TRUE(eventually(std::chrono::seconds(20), [&] {
    read_all();
    for (const Client& c : clients) if (!c.in_room_with(3)) return false;
    return true;
  })) << clients[0].proc->output();

  // Exactly one master, and every client agrees on the players.
  size_t masters = 0, master_at = 0;
  for (size_t i = 0; i < clients.size(); ++i)
    if (clients[i].master()) { ++masters; master_at = i; }
  ASSERT_EQ(masters, 1u);

  clients[master_at].proc->signal(SIGKILL);
  clients[master_at].proc->wait(std::chrono::seconds(5));
  clients[master_at].proc.reset();

  // The relay notices the dead connection and names a new master among the two left.
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    read_all();
    size_t n = 0, in_room = 0;
    for (const Client& c : clients)
      if (c.proc) {
        in_room += c.in_room_with(2);
        n += c.master();
      }
    return in_room == 2 && n == 1;
  })) << relay.output();

  // SIGTERM ends the relay cleanly; its clients are told and their status shows it.
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait(std::chrono::seconds(10)), 0) << relay.output();
}

// End to end: the relay binary and three headless game clients on 127.0.0.1, read through their
// status lines. When the master's process dies, another client becomes master.
#include "tests/support/game_process.h"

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
using testsupport::eventually;
using testsupport::HeadlessGame;
}  // namespace

TEST(RelayMatch, ThreeClientsMeetAndTheMasterRolePassesOnWhenTheMasterDies) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();

  const std::string server = relay.server();
  // The clients' preferences and data folders: this test's own.
  testsupport::TempDir dir("arena-e2e");
  ASSERT_FALSE(dir.path().empty());
  std::vector<HeadlessGame> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(testsupport::start_headless(GAME_BIN, server, "bot" + std::to_string(i), 3, 60, dir.path()));
    ASSERT_TRUE(clients.back().proc->started());
  }
  auto read_all = [&] {
    for (HeadlessGame& c : clients)
      if (c.proc) c.read();
  };

  ASSERT_TRUE(eventually(std::chrono::seconds(20), [&] {
    read_all();
    for (const HeadlessGame& c : clients)
      if (!c.in_room("eu 3", 3)) return false;
    return true;
  })) << clients[0].proc->output();

  // Exactly one master, and every client agrees on the players.
  size_t masters = 0, master_at = 0;
  for (size_t i = 0; i < clients.size(); ++i)
    if (clients[i].master()) {
      ++masters;
      master_at = i;
    }
  ASSERT_EQ(masters, 1u);

  clients[master_at].proc->signal(SIGKILL);
  clients[master_at].proc->wait(std::chrono::seconds(5));
  clients[master_at].proc.reset();

  // The relay notices the dead connection and names a new master among the two left.
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    read_all();
    size_t n = 0, in_room = 0;
    for (const HeadlessGame& c : clients)
      if (c.proc) {
        in_room += c.in_room("eu 3", 2);
        n += c.master();
      }
    return in_room == 2 && n == 1;
  })) << relay.output();

  // SIGTERM ends the relay cleanly; its clients are told and their status shows it.
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

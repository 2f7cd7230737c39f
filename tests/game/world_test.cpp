// End to end: the relay binary and headless bots on 127.0.0.1, read through their status lines.
// The master client's spawner stocks the arena and every client sees the same nodes; a lone bot
// gathers from them.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::Child;
using testsupport::HeadlessGame;

// Resource nodes in a status line's "tags".
int nodes_of(const HeadlessGame& g) {
  if (!g.last.is_object() || !g.last.contains("tags")) return -1;
  const nlohmann::json& t = g.last["tags"];
  return t.value("Wood", 0) + t.value("Food", 0) + t.value("Ston", 0);
}

struct Relay {
  Relay() : proc({RELAY_BIN, "--listen", "127.0.0.1:0"}) {}
  ~Relay() {
    proc.signal(SIGTERM);
    proc.wait(std::chrono::seconds(10));
  }
  std::string server() { return "ws://127.0.0.1:" + std::to_string(testsupport::relay_port(proc)); }
  Child proc;
};

TEST(World, MasterStocksTheArenaAndTheOtherClientSeesTheSameNodes) {
  testsupport::TempDir dir("arena-world");
  ASSERT_FALSE(dir.path().empty());
  Relay relay;
  ASSERT_TRUE(relay.proc.started());
  const std::string server = relay.server();
  ASSERT_NE(server, "ws://127.0.0.1:0") << relay.proc.output();
  std::vector<HeadlessGame> bots;
  for (const char* name : {"gather0", "gather1"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, name, 4, 60, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  auto read_all = [&] { for (HeadlessGame& b : bots) b.read(); };
  auto master = [&]() -> HeadlessGame* {
    for (HeadlessGame& b : bots)
      if (b.in_room("eu 4", 2) && b.master()) return &b;
    return nullptr;
  };
  // Both games started just now: within 40 s the master has stocked at least 25 nodes.
  const bool stocked = testsupport::eventually(std::chrono::seconds(40), [&] {
    read_all();
    const HeadlessGame* m = master();
    return m && nodes_of(*m) >= 25;
  });
  ASSERT_TRUE(stocked) << bots[0].proc->output() << bots[1].proc->output();
  // The other client's count follows within a few (its last line may be a quarter second older).
  const HeadlessGame* m = master();
  ASSERT_NE(m, nullptr);
  const HeadlessGame& other = m == &bots[0] ? bots[1] : bots[0];
  EXPECT_FALSE(other.master());
  EXPECT_TRUE(other.in_room("eu 4", 2));
  EXPECT_LE(std::abs(nodes_of(other) - nodes_of(*m)), 4) << other.last.dump() << "\n" << m->last.dump();
}

TEST(World, LoneBotGathersFromNodes) {
  testsupport::TempDir dir("arena-world-lone");
  ASSERT_FALSE(dir.path().empty());
  Relay relay;
  ASSERT_TRUE(relay.proc.started());
  const std::string server = relay.server();
  HeadlessGame bot = testsupport::start_headless(GAME_BIN, server, "alone", 6, 60, dir.path(), {"--bot"});
  ASSERT_TRUE(bot.proc->started());
  // A commander starts with nothing and earns no income without buildings: what it holds, it gathered.
  double most = 0;
  const bool gathered = testsupport::eventually(std::chrono::seconds(45), [&] {
    bot.read();
    const double held = bot.me("food") + bot.me("wood") + bot.me("ston");
    if (bot.me("food") >= 0) most = std::max(most, held);
    return most >= 5;
  });
  EXPECT_TRUE(gathered) << "most held " << most << "\n" << bot.last.dump();
  EXPECT_GE(bot.me("unlocked"), 1) << bot.last.dump();
}

}  // namespace

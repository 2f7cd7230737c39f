// End to end: the relay binary and headless bots on 127.0.0.1, read through their status lines.
// The master client's spawner stocks the arena and every client sees the same nodes and monsters; a
// lone bot gathers from them; when the master's process dies, the next master goes on spawning.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::HeadlessGame;

// Resource nodes in a status line's "tags".
int nodes_of(const HeadlessGame& g) {
  if (!g.last.is_object() || !g.last.contains("tags")) return -1;
  const nlohmann::json& t = g.last["tags"];
  return t.value("Wood", 0) + t.value("Food", 0) + t.value("Ston", 0);
}

// Monsters in a status line's "tags".
int monsters_of(const HeadlessGame& g) {
  if (!g.last.is_object() || !g.last.contains("tags")) return -1;
  return g.last["tags"].value("Monster", 0);
}

TEST(World, MasterStocksTheArenaAndTheOtherClientSeesTheSameNodesAndMonsters) {
  testsupport::TempDir dir("arena-world");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();
  std::vector<HeadlessGame> bots;
  for (const char* name : {"gather0", "gather1"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, name, 4, 90, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  auto read_all = [&] {
    for (HeadlessGame& b : bots) b.read();
  };
  auto master = [&]() -> HeadlessGame* {
    for (HeadlessGame& b : bots)
      if (b.in_room("eu 4", 2) && b.master()) return &b;
    return nullptr;
  };
  // Both games started just now: the master stocks at least 25 nodes and 10 monsters (one every
  // 2 s once in the room, less what the bots have hunted down), some 30 s on a quiet machine.
  const bool stocked = testsupport::eventually(std::chrono::seconds(70), [&] {
    read_all();
    const HeadlessGame* m = master();
    return m && nodes_of(*m) >= 25 && monsters_of(*m) >= 10;
  });
  ASSERT_TRUE(stocked) << bots[0].proc->output() << bots[1].proc->output();
  // The other client's count follows within a few (its last line may be a quarter second older).
  const HeadlessGame* m = master();
  ASSERT_NE(m, nullptr);
  const HeadlessGame& other = m == &bots[0] ? bots[1] : bots[0];
  EXPECT_FALSE(other.master());
  EXPECT_TRUE(other.in_room("eu 4", 2));
  EXPECT_LE(std::abs(nodes_of(other) - nodes_of(*m)), 4) << other.last.dump() << "\n" << m->last.dump();
  EXPECT_GE(monsters_of(other), 8) << other.last.dump();
  EXPECT_LE(std::abs(monsters_of(other) - monsters_of(*m)), 3) << other.last.dump() << "\n" << m->last.dump();
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

TEST(World, LoneBotGathersFromNodes) {
  testsupport::TempDir dir("arena-world-lone");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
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
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

// The master's process dies without a word (SIGKILL): the relay hands the room to another client,
// whose spawner takes over. The room's nodes and monsters outlive their creator, and their counts
// go on rising under the new master.
TEST(World, NextMasterSpawnsAfterTheMasterIsKilled) {
  testsupport::TempDir dir("arena-world-handover");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();
  std::vector<HeadlessGame> bots;
  for (const char* name : {"hand0", "hand1", "hand2"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, name, 7, 90, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  const auto read_all = [&] {
    for (HeadlessGame& b : bots) b.read();
  };
  const auto master_of = [&](size_t players, int skip) -> int {
    for (size_t i = 0; i < bots.size(); ++i)
      if (static_cast<int>(i) != skip && bots[i].in_room("eu 7", players) && bots[i].master())
        return static_cast<int>(i);
    return -1;
  };
  // All three in the room and the arena stocked a little.
  int first = -1;
  const bool stocked = testsupport::eventually(std::chrono::seconds(40), [&] {
    read_all();
    first = master_of(3, -1);
    return first >= 0 && nodes_of(bots[static_cast<size_t>(first)]) >= 10 &&
           monsters_of(bots[static_cast<size_t>(first)]) >= 3;
  });
  ASSERT_TRUE(stocked) << bots[0].proc->output() << bots[1].proc->output() << bots[2].proc->output();

  // What each client sees just before the master goes: the heir's count afterwards is compared with
  // its own (the bots harvest meanwhile, and a run-out node goes, so a few fewer are allowed).
  std::vector<int> nodes_before;
  for (const HeadlessGame& b : bots) nodes_before.push_back(nodes_of(b));
  bots[static_cast<size_t>(first)].proc->signal(SIGKILL);
  int next = -1;
  const bool handed = testsupport::eventually(std::chrono::seconds(15), [&] {
    read_all();
    next = master_of(2, first);
    return next >= 0;
  });
  ASSERT_TRUE(handed) << bots[0].last.dump() << "\n" << bots[1].last.dump() << "\n" << bots[2].last.dump();
  HeadlessGame& heir = bots[static_cast<size_t>(next)];
  const int nodes0 = nodes_of(heir), monsters0 = monsters_of(heir);
  ASSERT_GE(nodes0, std::max(5, nodes_before[static_cast<size_t>(next)] - 3))
      << "the room's nodes outlive the client that created them (the heir saw "
      << nodes_before[static_cast<size_t>(next)] << " before)\n"
      << heir.last.dump();

  // One node a second and one monster every two seconds, less what the two bots take (or the caps).
  int nodes_most = nodes0, monsters_most = monsters0;
  const bool rising = testsupport::eventually(std::chrono::seconds(30), [&] {
    read_all();
    nodes_most = std::max(nodes_most, nodes_of(heir));
    monsters_most = std::max(monsters_most, monsters_of(heir));
    return (nodes_most >= nodes0 + 8 || nodes_most >= 150) && (monsters_most >= monsters0 + 3 || monsters_most >= 50);
  });
  EXPECT_TRUE(rising) << "nodes " << nodes0 << " -> " << nodes_most << ", monsters " << monsters0 << " -> "
                      << monsters_most << "\n"
                      << heir.last.dump();
  EXPECT_TRUE(heir.master());
  // The third client sees the heir's spawns too.
  const HeadlessGame& third = bots[static_cast<size_t>(3 - first - next)];
  EXPECT_GE(nodes_of(third), nodes0 + 4) << third.last.dump();
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

}  // namespace

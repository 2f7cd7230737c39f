// End to end: the relay binary and five headless bots started together, so they reach the room
// within milliseconds of each other and draw their colours before seeing each other's. Every bot
// ends up seeing five players with five different colours.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
using testsupport::HeadlessGame;

// The colours of the room's players in `g`'s last status line, sorted; empty while any lacks one.
std::vector<int> colours(const HeadlessGame& g) {
  std::vector<int> out;
  if (!g.last.is_object() || !g.last.contains("players")) return out;
  for (const auto& p : g.last["players"]) {
    if (!p.contains("color") || !p["color"].is_number_integer()) return {};
    out.push_back(p["color"].get<int>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Colours, FiveBotsThatJoinTogetherEndWithFiveColours) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  testsupport::TempDir dir("arena-colours");
  ASSERT_FALSE(dir.path().empty());
  std::vector<HeadlessGame> bots;
  for (const char* n : {"ash", "birch", "cedar", "dogwood", "elm"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, relay.server(), n, 5, 90, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  // Settled when every bot sees the same five colours, none twice. One bot's view alone is not
  // enough: two players may have drawn the same new colour, and a bot that has heard of only one
  // of them sees no clash for a moment.
  const auto settled = [&] {
    for (HeadlessGame& b : bots) b.read();
    const std::vector<int> c = colours(bots[0]);
    if (c.size() != bots.size() || std::adjacent_find(c.begin(), c.end()) != c.end()) return false;
    for (const HeadlessGame& b : bots)
      if (colours(b) != c) return false;
    return true;
  };
  // Through the consent and start screens (some 7 s) into the room, then a few frames to settle.
  EXPECT_TRUE(testsupport::eventually(std::chrono::seconds(60), settled)) << bots[0].last.dump();
  // And it stays so: nobody draws again once every colour is its own.
  const std::vector<int> first = colours(bots[0]);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (HeadlessGame& b : bots) b.read();
  EXPECT_EQ(colours(bots[0]), first);
  for (HeadlessGame& b : bots) b.proc->signal(SIGTERM);
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

}  // namespace

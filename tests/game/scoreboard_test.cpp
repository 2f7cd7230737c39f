// End to end: the relay binary and two headless bots in one room. Each bot harvests and hunts (a
// node that runs out scores its gatherer +10, a monster its level + 10), publishes its score, and
// ranks the room on its scoreboard: each one's status line shows the other's score, both among the
// room's players and on the board as drawn (" name - score").
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using testsupport::HeadlessGame;

// `name`'s score among the room's players in `g`'s last status line; -1 when it is not there.
int player_score(const HeadlessGame& g, const std::string& name) {
  if (!g.last.is_object() || !g.last.contains("players")) return -1;
  for (const auto& p : g.last["players"])
    if (p.value("name", "") == name) return p.value("score", -1);
  return -1;
}

// `name`'s score on `g`'s scoreboard as drawn; -1 when no row names it.
int board_score(const HeadlessGame& g, const std::string& name) {
  if (!g.last.is_object() || !g.last.contains("board")) return -1;
  const std::string prefix = " " + name + " - ";
  for (const auto& row : g.last["board"]) {
    const std::string text = row.get<std::string>();
    if (text.rfind(prefix, 0) == 0) return std::atoi(text.c_str() + prefix.size());
  }
  return -1;
}

// A bot runs a node out every 10 to 20 s on most runs; some runs one bot needs minutes for its first,
// hence the long wait (the test ends as soon as both boards show it). The two also fight: a bot whose
// commander fell before it scored stays in the room at 0, and then its 0 is what the other board
// must show, while its own board still shows the winner's score.
TEST(Scoreboard, TwoBotsSeeEachOthersHarvestScoreOnTheirBoards) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();
  testsupport::TempDir dir("arena-scoreboard");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::string> names{"amber", "basil"};
  std::vector<HeadlessGame> bots;
  for (const std::string& n : names) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, n, 7, 260, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  // Bot i's score has reached the other's board: above 0 on both its own line and the other's board,
  // or, once its commander has fallen without a score, 0 on both.
  const auto reached = [&](std::size_t i) {
    const HeadlessGame& other = bots[1 - i];
    const int own = player_score(bots[i], names[i]);
    const bool fallen = bots[i].last.is_object() && bots[i].last.contains("players") && !bots[i].last.contains("me");
    if (own > 0) return board_score(other, names[i]) > 0 && player_score(other, names[i]) > 0;
    return fallen && own == 0 && board_score(other, names[i]) == 0;
  };
  int scorers = 0;
  const bool seen = testsupport::eventually(std::chrono::seconds(240), [&] {
    for (HeadlessGame& b : bots) b.read();
    if (!reached(0) || !reached(1)) return false;
    scorers = (player_score(bots[0], names[0]) > 0) + (player_score(bots[1], names[1]) > 0);
    return scorers > 0;
  });
  EXPECT_TRUE(seen) << bots[0].last.dump() << "\n" << bots[1].last.dump();
  // The board ranks what the room says; it refreshes every 3 s, so it may trail the room's score
  // but never leads it.
  for (std::size_t i = 0; i < bots.size() && seen; ++i) {
    const int board = board_score(bots[i], names[1 - i]);
    EXPECT_LE(board, player_score(bots[i], names[1 - i])) << bots[i].last.dump();
  }
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

}  // namespace

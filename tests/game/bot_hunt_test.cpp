// End to end: a lone headless bot with plenty of resources (the lobby's test start, which also opens
// every hero kind) on the relay binary. It builds "Home" buildings, and its hero limit rises with
// them; its ring of heroes hunts the monsters, each kill paying its level + 10 (at least 40) in score.
// The test waits for a kill rather than a score total: how fast the score climbs depends on where the
// monsters stand and on the machine's load, while a kill is what the hunt must bring.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

namespace {
using testsupport::HeadlessGame;
}  // namespace

TEST(BotHunt, RichLoneBotRaisesItsHeroLimitWithHomesAndScoresFromMonsterKills) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  testsupport::TempDir dir("arena-bot-hunt");
  ASSERT_FALSE(dir.path().empty());
  HeadlessGame bot = testsupport::start_headless(GAME_BIN, relay.server(), "hunter", 8, 130, dir.path(),
                                                 {"--bot", "--test-start", "--seed", "6"});
  ASSERT_TRUE(bot.proc->started());
  // A commander starts with room for five heroes. Some 7 s of scenes come before the match.
  double most_max = 0;
  const bool done = testsupport::eventually(std::chrono::seconds(110), [&] {
    bot.read();
    most_max = std::max(most_max, bot.me("heroMax"));
    return most_max > 5 && bot.me("kills") >= 1;
  });
  EXPECT_TRUE(done) << "hero limit " << most_max << ", kills " << bot.me("kills") << "\n" << bot.last.dump();
  // Every kill here is a monster's (there is no other player), and each pays at least 40.
  EXPECT_GE(bot.me("score"), 40 * bot.me("kills")) << bot.last.dump();
  EXPECT_GE(bot.me("buildings"), 1);
  bot.proc->signal(SIGTERM);
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

// --bot-heroes caps the ring below the commander's limit (the traffic bench's room of five heroes
// each): a rich bot recruits up to the cap and no further, though its limit is higher.
TEST(BotHunt, BotHeroesCapsTheRingBelowTheCommandersLimit) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  testsupport::TempDir dir("arena-bot-heroes");
  ASSERT_FALSE(dir.path().empty());
  HeadlessGame bot = testsupport::start_headless(GAME_BIN, relay.server(), "capped", 9, 90, dir.path(),
                                                 {"--bot", "--test-start", "--bot-heroes", "3"});
  ASSERT_TRUE(bot.proc->started());
  const bool reached = testsupport::eventually(std::chrono::seconds(60), [&] {
    bot.read();
    return bot.me("heroes") >= 3;
  });
  ASSERT_TRUE(reached) << bot.last.dump();
  // Some seconds more, with resources for many more and a limit of at least five: still three.
  double most = 0, limit = 0;
  testsupport::eventually(std::chrono::seconds(6), [&] {
    bot.read();
    most = std::max(most, bot.me("heroes"));
    limit = std::max(limit, bot.me("heroMax"));
    return false;
  });
  EXPECT_EQ(most, 3) << bot.last.dump();
  EXPECT_GE(limit, 5);
  bot.proc->signal(SIGTERM);
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

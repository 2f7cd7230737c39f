// End to end: a player alone in a room stays there. Nobody else sends it anything, so only the
// keep-alive between the game and the relay holds the connection; a run longer than both the
// game's and the relay's timeouts shows it does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/support/game_process.h"

namespace {

TEST(LonePlayer, StaysInItsRoomLongerThanEveryTimeout) {
  testsupport::TempDir dir("arena-lone");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();

  // The game's client timeout is 10 s and the relay's idle timeout 15 s; 25 s outlasts both.
  testsupport::HeadlessGame game = testsupport::start_headless(GAME_BIN, relay.server(), "alone", 3, 25, dir.path());
  ASSERT_TRUE(game.proc->started());
  const int code = game.run_to_end(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << game.proc->output();
  EXPECT_GE(game.last.value("t", 0.0), 24.0) << game.last.dump();
  EXPECT_TRUE(game.in_room("eu 3", 1)) << game.proc->output();
  EXPECT_EQ(game.proc->output().find("Timeout"), std::string::npos) << game.proc->output();

  EXPECT_EQ(relay.stop(), 0);
}

}  // namespace

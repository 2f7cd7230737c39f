// End to end: a player whose link is cut in the middle of a match comes back to its seat, and a
// relay that restarts gets every player back into its room; the relay binary and headless games
// on 127.0.0.1, read through their status lines.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::Clock;
using testsupport::HeadlessGame;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What a game logged, without its status lines.
std::string log_lines(HeadlessGame& g) {
  std::string out, line;
  for (const char c : g.proc->output()) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.front() != '{' && line.find("] Read") == std::string::npos) out += line + "\n";
    line.clear();
  }
  return out;
}

std::string dump_all(std::vector<HeadlessGame>& games) {
  std::string out;
  for (HeadlessGame& g : games) out += g.last.dump() + "\n";
  return out;
}

// A client stopped (SIGSTOP) for 10 s, so that the relay's idle timeout drops its socket: its seat waits,
// the other player sees it reconnecting and never leaving, and once it runs again it is back in its
// seat with its commander and heroes within a few seconds.
TEST(Reconnect, ACutOffPlayerIsBackInItsSeatWithItsHeroes) {
  testsupport::TempDir dir("arena-reconnect");
  ASSERT_FALSE(dir.path().empty());
  const std::string config = (dir.path() / "relay.json").string();
  std::ofstream(config) << R"({"regions": ["eu"], "limits": {"idle_timeout_ms": 3000}})";
  testsupport::RelayProcess relay(RELAY_BIN, {"--config", config});
  ASSERT_TRUE(relay.ready()) << relay.output();
  std::vector<HeadlessGame> bots;
  for (const char* name : {"stays", "cutoff"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, relay.server(), name, 8, 150, dir.path(), {"--bot"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  HeadlessGame& stays = bots[0];
  HeadlessGame& cut = bots[1];
  const auto read_all = [&] {
    for (HeadlessGame& b : bots) b.read();
  };
  ASSERT_TRUE(testsupport::eventually(90s, [&] {
    read_all();
    return stays.in_room("eu 8", 2) && cut.in_room("eu 8", 2) && cut.me("heroes") >= 1;
  })) << dump_all(bots);
  const double heroes = cut.me("heroes");

  // The others see every player all along: reconnecting for a while, never gone.
  size_t fewest = 2;
  const auto watch = [&] {
    read_all();
    if (stays.last.contains("players")) fewest = std::min(fewest, stays.last["players"].size());
  };
  cut.proc->signal(SIGSTOP);
  const auto cut_at = Clock::now();
  const bool away = testsupport::eventually(30s, [&] {
    watch();
    const nlohmann::json p = stays.player("cutoff");
    return p.is_object() && p.value("reconnecting", false);
  });
  EXPECT_TRUE(away) << "the other player never saw it reconnecting\n" << stays.last.dump();
  // Cut off for 10 s in all, well within the seat's grace.
  while (Clock::now() < cut_at + 10s) watch();

  cut.proc->signal(SIGCONT);
  const auto link_back = Clock::now();
  const bool back = testsupport::eventually(30s, [&] {
    watch();
    const nlohmann::json p = stays.player("cutoff");
    return p.is_object() && !p.value("reconnecting", true) && cut.in_room("eu 8", 2) && cut.me("heroes") >= heroes;
  });
  const double took = seconds_since(link_back);
  ASSERT_TRUE(back) << "not back in the seat with its " << heroes << " heroes (still running: " << cut.running()
                    << ")\n"
                    << dump_all(bots) << cut.proc->output();
  EXPECT_LE(took, 5.0) << "back in its seat only " << took << " s after the link returned\n" << log_lines(cut);
  std::printf("back in its seat %.2f s after the link returned\n", took);
  EXPECT_EQ(fewest, 2u) << "the other player saw it leave";
  EXPECT_EQ(cut.player("cutoff").value("reconnecting", true), false);
  relay.stop();
}

// The relay dies (SIGKILL) and comes back on the same port: every bot, in the middle of its match,
// is back in a room of the same name within 15 s.
TEST(Reconnect, ARestartedRelayHasEveryBotBackInItsRoom) {
  testsupport::TempDir dir("arena-restart");
  ASSERT_FALSE(dir.path().empty());
  auto relay = std::make_unique<testsupport::Child>(std::vector<std::string>{RELAY_BIN, "--listen", "127.0.0.1:0"});
  const int port = testsupport::relay_port(*relay);
  ASSERT_GT(port, 0) << relay->output();
  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  std::vector<HeadlessGame> bots;
  for (int i = 0; i < 6; ++i) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, "back" + std::to_string(i), 9, 150, dir.path()));
    ASSERT_TRUE(bots.back().proc->started());
  }
  const auto all_in = [&] {
    for (HeadlessGame& b : bots) b.read();
    for (HeadlessGame& b : bots)
      if (!b.in_room("eu 9", 6) || b.me("hp") < 0) return false;
    return true;
  };
  ASSERT_TRUE(testsupport::eventually(90s, all_in)) << dump_all(bots);

  relay->signal(SIGKILL);
  relay->wait(10s);
  relay = std::make_unique<testsupport::Child>(
      std::vector<std::string>{RELAY_BIN, "--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(testsupport::relay_port(*relay), port) << relay->output();
  const auto restarted = Clock::now();
  // Each bot's seat went with the old relay: its lobby sends it back into the room of the same
  // name (and says so), so no status line from before the restart passes for one after it.
  const bool back = testsupport::eventually(60s, [&] {
    if (!all_in()) return false;
    for (HeadlessGame& b : bots)
      if (b.proc->output().find("back into room eu 9") == std::string::npos) return false;
    return true;
  });
  const double took = seconds_since(restarted);
  ASSERT_TRUE(back) << dump_all(bots);
  EXPECT_LE(took, 15.0) << "all six back in their room only " << took << " s after the restart";
  std::printf("all six back in their room %.2f s after the restart\n", took);
  relay->signal(SIGTERM);
  relay->wait(10s);
}

}  // namespace

// End to end: the relay binary and two headless bots with plenty of resources (preference
// "test"), each building through its build panel and ghost; each sees the other's buildings as
// "HomeOther" and counts its own in its status line.
#include "model/contract.h"
#include "tests/support/game_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {
using testsupport::eventually;
using testsupport::HeadlessGame;
}  // namespace

TEST(BuildingsMatch, TwoBotsBuildAndEachSeesTheOthersBuildingsAsHomeOther) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();
  testsupport::TempDir dir("arena-buildings");
  ASSERT_FALSE(dir.path().empty());
  std::vector<HeadlessGame> bots;
  for (const char* name : {"builder1", "builder2"}) {
    bots.push_back(testsupport::start_headless(GAME_BIN, server, name, 5, 90, dir.path(),
                                               {"--bot", "--test-start", "--seed", "3"}));
    ASSERT_TRUE(bots.back().proc->started());
  }
  auto tag = [](const HeadlessGame& g, const char* name) {
    const auto& tags = g.last.is_object() ? g.last["tags"] : nlohmann::json();
    return tags.is_object() ? tags.value(name, 0) : 0;
  };
  // Each bot places buildings (income buildings first) and sees the other's as "HomeOther". The two
  // fight as well, and one may lose its commander later: what each has shown once counts.
  constexpr int kEach = 3;
  bool placed[2] = {false, false}, seen[2] = {false, false};
  const bool done = eventually(std::chrono::seconds(60), [&] {
    for (size_t i = 0; i < bots.size(); ++i) {
      bots[i].read();
      if (!bots[i].in_room("eu 5", 2)) continue;
      placed[i] = placed[i] || bots[i].me("buildings") >= kEach;
      seen[i] = seen[i] || tag(bots[i], tag::kHomeOther) >= kEach;
    }
    return placed[0] && placed[1] && seen[0] && seen[1];
  });
  EXPECT_TRUE(done) << "placed " << placed[0] << placed[1] << ", seen " << seen[0] << seen[1] << "\n"
                    << bots[0].proc->output() << "\n"
                    << bots[1].proc->output();

  for (HeadlessGame& b : bots) b.proc->signal(SIGTERM);
  EXPECT_EQ(relay.stop(), 0) << relay.output();
}

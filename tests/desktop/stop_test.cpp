// The desktop game stopped from outside (SIGTERM from a session's end, SIGINT from a terminal)
// while it plays in a room: it leaves the room with a close of its own, keeps its preferences and
// exits 0, as when the player closes the window.
#include "tests/desktop/x_server.h"
#include "tests/support/game_process.h"
#include "tests/support/watching_proxy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace fs = std::filesystem;
using namespace testsupport;
using namespace std::chrono_literals;

TEST(DesktopStop, SignalLeavesTheRoomSavesAndExitsZero) {
  std::string error;
  const std::string display = shared_x_display(&error);
  ASSERT_FALSE(display.empty()) << error;
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir("arena-desktop-stop");
    RelayProcess relay(RELAY_BIN);
    ASSERT_TRUE(relay.ready()) << relay.output();
    WatchingProxy proxy(relay.port());
    ASSERT_GT(proxy.port(), 0);
    // A headless player in the room sees the desktop player come and go.
    HeadlessGame watcher = start_headless(GAME_BIN, relay.server(), "watcher", 0, 120, dir.path());
    const fs::path prefs = dir.path() / "desktop-prefs.json";
    Child desktop({ARENA_GAME_BIN, "--server", proxy.server(), "--region", "eu", "--room", "0", "--name", "window",
                   "--consent", "no", "--pref-file", prefs.string()},
                  {"DISPLAY=" + display, "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                   "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(eventually(90s, [&] {
      watcher.read();
      desktop.lines();
      return watcher.in_room("eu 0", 2);
    })) << desktop.output();

    desktop.signal(sig);
    int code = -1;
    ASSERT_TRUE(eventually(20s, [&] {
      desktop.lines();
      return (code = desktop.wait(10ms)) != -1;
    }));
    EXPECT_EQ(code, 0) << desktop.output();
    EXPECT_TRUE(eventually(10s, [&] {
      watcher.read();
      return watcher.in_room("eu 0", 1);
    }));
    EXPECT_GE(proxy.connections(), 1);
    EXPECT_EQ(proxy.closed_by_game(), proxy.connections()) << "the connection ended without the game's close";
    // The consent answer was the game's own change: it is in the file.
    std::ifstream in(prefs);
    const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(saved.is_object() ? saved.value("result_gdpr", 0) : 0, 1) << desktop.output();
    watcher.proc->signal(SIGTERM);
    EXPECT_EQ(watcher.run_to_end(20s), 0);
  }
}

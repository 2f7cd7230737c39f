// The game in a window on an X server of the test's own (Xvfb), driven by scripted input; its
// screenshot is read back and checked for the commander and its bar.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/desktop/game_window.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Picture;

struct Found {
  bool bar = false, commander = false;
  int bar_left = 0, bar_right = 0, bar_y = 0;
  double cx = 0, cy = 0;  // centre of the commander's white pixels
};

// Seconds from launch to the match: consent, the start screen's 5 s, the lobby's list after 1 s.
constexpr double kFlowSeconds = 7;

// Runs the game for `seconds` of the match with the script, on this process's X server, in a fresh
// folder of its own (script, screenshot, preferences, data folder); the screenshot's pixels, or an
// empty picture.
Picture run_game(const std::string& name, const std::string& script, double seconds) {
  testsupport::TempDir dir("arena-desktop-" + name);
  if (dir.path().empty()) {
    ADD_FAILURE() << "mkdtemp";
    return {};
  }
  const fs::path in = dir.path() / "input.txt";
  std::ofstream(in) << script;
  return testsupport::run_game_window(ARENA_GAME_BIN, dir.path(), "shot",
                                      "--embedded-port 0 --consent no --test-start --room 0 --input " + in.string(),
                                      seconds + kFlowSeconds);
}

// The bar: the longest run of near-black pixels in the middle of the window (the minimap corner, the
// hint's dark strip and the text line at the top are left out); the commander: the white pixels
// just above it.
Found find(const Picture& p) {
  Found f;
  int best = 0;
  for (int y = p.h / 3; y < p.h * 3 / 4; ++y) {
    int run = 0;
    for (int x = p.w / 4; x < p.w * 3 / 4; ++x) {
      const unsigned char* c = p.at(x, y);
      run = (c[0] < 45 && c[1] < 45 && c[2] < 45) ? run + 1 : 0;
      if (run > best) {
        best = run;
        f.bar_right = x;
        f.bar_left = x - run + 1;
        f.bar_y = y;
      }
    }
  }
  f.bar = best >= 30;
  if (!f.bar) return f;
  long count = 0;
  double sx = 0, sy = 0;
  for (int y = std::max(0, f.bar_y - 90); y < f.bar_y - 4; ++y)
    for (int x = f.bar_left - 40; x <= f.bar_right + 40; ++x) {
      const unsigned char* c = p.at(x, y);
      if (c[0] > 230 && c[1] > 230 && c[2] > 230) {
        ++count;
        sx += x;
        sy += y;
      }
    }
  f.commander = count > 60;
  if (count) {
    f.cx = sx / static_cast<double>(count);
    f.cy = sy / static_cast<double>(count);
  }
  return f;
}

TEST(Desktop, CommanderWalksRightWithItsBarLevelBeneathIt) {
  // Standing still, the camera sits on the commander: it is in the middle of the window.
  const Picture still = run_game("still", "0 pointer 10 0\n", 2);
  ASSERT_GT(still.w, 0) << "no screenshot";
  const Found s = find(still);
  ASSERT_TRUE(s.bar && s.commander);
  EXPECT_NEAR(s.cx, still.w / 2.0, 6);

  // Walking right (and a little up) with the pointer ahead: the camera eases after it, so the
  // commander leads the middle of the window in the direction it walks.
  const Picture walk = run_game("walk", "0 axis Horizontal 1\n0 axis Vertical 0.3\n0 pointer 60 12\n", 4.5);
  ASSERT_GT(walk.w, 0) << "no screenshot";
  const Found m = find(walk);
  ASSERT_TRUE(m.bar) << "no bar";
  ASSERT_TRUE(m.commander) << "no commander above the bar";
  EXPECT_GT(m.cx - walk.w / 2.0, 15) << "the commander did not move";
  EXPECT_LT(m.cy, walk.h / 2.0);
  // The bar is level (one long row), centred under the commander, about one world unit below it.
  const double bar_mid = (m.bar_left + m.bar_right) / 2.0;
  EXPECT_NEAR(bar_mid, m.cx, 12);
  EXPECT_GT(m.bar_y - m.cy, 6);
  EXPECT_LT(m.bar_y - m.cy, 60);
}

// The scoreboard: a dark panel in the right-hand column under the minimap, its first row holding
// this player's line (white text) once the game is in its room.
TEST(Desktop, ScoreboardShowsUnderTheMinimap) {
  const Picture p = run_game("board", "0 pointer 10 0\n", 2);
  ASSERT_GT(p.w, 0) << "no screenshot";
  auto mean = [&](int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2];
    return sum / ((x1 - x0) * (y1 - y0));
  };
  // The panel is as tall as its rows with players: one row here, from 282 px down.
  const int x0 = p.w - 250, x1 = p.w - 20;
  const double board = mean(x0, 284, x1, 312), grass = mean(x0 - 300, 284, x1 - 300, 312);
  EXPECT_LT(board, grass * 0.75) << "no dark panel under the minimap";
  int white = 0;
  for (int y = 285; y < 310; ++y)
    for (int x = x0; x < x1; ++x) white += p.at(x, y)[0] > 200 && p.at(x, y)[1] > 200 && p.at(x, y)[2] > 200;
  EXPECT_GT(white, 10) << "no text in the first row";
}

// The libraries the dynamic loader maps for the game run with these arguments and environment (its
// LD_DEBUG=libs report), in a fresh folder; an empty string when the run did not exit 0.
std::string loader_report(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  testsupport::TempDir dir("arena-desktop-libs");
  std::vector<std::string> argv{
      ARENA_GAME_BIN, "--embedded-port", "0", "--consent", "no", "--pref-file", (dir.path() / "prefs.json").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all{"LD_DEBUG=libs", "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                               "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), env.begin(), env.end());
  testsupport::Child game(argv, all);
  const int code = game.wait(std::chrono::seconds(120));
  EXPECT_EQ(code, 0) << game.output();
  return code == 0 ? game.output() : std::string();
}

// A window's process holds one C++ library: where the program carries its own (a headless run maps
// no shared libstdc++), the display module it loads uses the program's and brings none, so the two
// share one heap, one set of type descriptions and one set of the library's globals.
TEST(Desktop, DisplayModuleSharesTheProgramsCppLibrary) {
  const std::string headless = loader_report({"--headless", "--frames", "5"}, {"DISPLAY"});
  ASSERT_NE(headless.find("libc.so"), std::string::npos) << "the loader named no library: " << headless;
  if (headless.find("libstdc++") != std::string::npos)
    GTEST_SKIP() << "this build links the shared C++ library (sanitizers)";
  std::string error;
  const std::string display = testsupport::shared_x_display(&error);
  ASSERT_FALSE(display.empty()) << error;
  const std::string window = loader_report({"--seconds", "1"}, {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"});
  ASSERT_NE(window.find("libarena_display"), std::string::npos) << "no display module loaded: " << window;
  EXPECT_EQ(window.find("libstdc++"), std::string::npos) << "the window brought a second C++ library";
}

}  // namespace

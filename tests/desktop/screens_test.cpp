// What a player sees, screen by screen, in the game's own window on an X server of this test's own
// (Xvfb): the consent question, the lobby with its 15 rooms and their player counts (against a real
// relay binary, so the counts are real), and the match with its scoreboard and a name in Cyrillic;
// the consent question and the match also on a phone's screen held sideways (844 x 390).
// Each screenshot is checked at known places, and its text for contrast against what lies behind
// it. The pictures stay in the test's folder (printed) for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/desktop/game_window.h"
#include "tests/support/game_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Picture;

struct Box {
  int x, y, w, h;
};

double luminance(const unsigned char* c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

// Text against its backing inside `b`: the backing is the box's median luminance, the text its
// brightest pixels (the glyphs' cores); the contrast ratio of the two, 1 for a box without text.
double text_contrast(const Picture& p, Box b) {
  std::vector<double> l;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x) l.push_back(luminance(p.at(x, y)));
  std::sort(l.begin(), l.end());
  const double back = l[l.size() / 2], text = l[l.size() - 1 - l.size() / 200];
  return (std::max(back, text) + 0.05) / (std::min(back, text) + 0.05);
}

// Pixels in `b` whose colour passes `keep`.
template <class F>
int count(const Picture& p, Box b, F keep) {
  int n = 0;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x) n += keep(p.at(x, y));
  return n;
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(testsupport::shared_x_display(&error).empty()) << error;
    ASSERT_FALSE(dir_.empty());
  }
  // A failed test's screenshots stay for a look.
  void TearDown() override {
    if (!HasFailure()) return;
    own_.keep();
    std::printf("screenshots in %s\n", dir_.c_str());
  }

  // Runs the game in a window of `window` pixels ("WIDTHxHEIGHT") for `seconds` with `args`, its
  // own preferences and data; the last frame as `name`.png in this test's folder.
  Picture run(const std::string& name, const std::string& args, double seconds,
              const std::string& window = "1280x720") {
    return testsupport::run_game_window(ARENA_GAME_BIN, dir_, name, "--window " + window + " " + args, seconds);
  }

  testsupport::TempDir own_{"arena-screens"};
  fs::path dir_ = own_.path();
};

// The consent question: a dark panel in the middle, its title and running text readable, its four
// buttons along the bottom of the panel.
TEST_F(Screens, ConsentAsksItsQuestionReadably) {
  const Picture p = run("consent", "--embedded-port 0", 3);
  ASSERT_EQ(p.w, 1280);
  // The panel (900 x 600) is darker than the screen's background around it.
  const double panel = luminance(p.at(640 - 440, 360)), around = luminance(p.at(40, 360));
  EXPECT_LT(panel, around) << "no panel";
  EXPECT_GE(text_contrast(p, {640 - 300, 60 + 16, 600, 50}), 7) << "title";
  EXPECT_GE(text_contrast(p, {640 - 420, 60 + 80, 840, 200}), 7) << "running text";
  // Button faces: ImGui's blue, along the panel's bottom edge, both columns.
  auto blue = [](const unsigned char* c) { return c[2] > c[0] + 40 && c[2] > 90; };
  for (Box b : {Box{640 - 250, 660 - 154, 240, 64}, Box{640 + 10, 660 - 154, 240, 64},
                Box{640 - 250, 660 - 80, 240, 64}, Box{640 + 10, 660 - 80, 240, 64}})
    EXPECT_GT(count(p, b, blue), 240 * 64 / 2) << "a button at " << b.x << "," << b.y;
}

// Runs of pixels passing `keep` along row y, at least `least` wide: [x0, x1) each.
template <class F>
std::vector<std::pair<int, int>> runs(const Picture& p, int y, int least, F keep) {
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < p.w;) {
    if (!keep(p.at(x, y))) {
      ++x;
      continue;
    }
    int end = x;
    while (end < p.w && keep(p.at(end, y))) ++end;
    if (end - x >= least) out.emplace_back(x, end);
    x = end;
  }
  return out;
}

// The consent question on a phone held sideways (844 x 390): the panel fills the window, its title
// and running text readable, its four buttons side by side along the bottom, each whole and
// thumb-sized.
TEST_F(Screens, ConsentFitsAPhoneHeldSideways) {
  const Picture p = run("consent-phone", "--embedded-port 0", 3, "844x390");
  ASSERT_EQ(p.w, 844);
  ASSERT_EQ(p.h, 390);
  EXPECT_GE(text_contrast(p, {220, 12, 400, 40}), 7) << "title";
  EXPECT_GE(text_contrast(p, {40, 64, 760, 100}), 7) << "running text";
  auto blue = [](const unsigned char* c) { return c[2] > c[0] + 40 && c[2] > 90; };
  // Four faces near the buttons' top and bottom edges (above and below their labels), 48 px apart:
  // whole buttons a thumb high, inside the window.
  for (int y : {390 - 72, 390 - 24}) {
    SCOPED_TRACE("row " + std::to_string(y));
    const auto faces = runs(p, y, 120, blue);
    ASSERT_EQ(faces.size(), 4u);
    for (const auto& [x0, x1] : faces) {
      EXPECT_GE(x0, 0);
      EXPECT_LE(x1, 844);
    }
  }
}

// The match on a phone held sideways, with the on-screen controls: no slot within the joystick's
// or the attack button's finger rim, and the scoreboard's first row, this player's, readable
// between the minimap and the attack button.
TEST_F(Screens, MatchOnAPhoneKeepsTheControlsClearAndTheScoreboardOnScreen) {
  const Picture p = run("match-phone", "--embedded-port 0 --consent no --test-start --room 0 --name Дмитрий --phone",
                        10, "844x390");
  ASSERT_EQ(p.w, 844);
  ASSERT_EQ(p.h, 390);
  // Slot faces are bluish teal; the grass and the joystick's pale disc are not.
  auto slot = [](const unsigned char* c) { return c[2] > 100 && c[2] > c[0] + 40; };
  // The joystick (160 px at 30 px from the left and bottom edges) and its rim of 40 px; the attack
  // button (110 px at 30 px from the right and bottom edges) and its rim of 27 px.
  EXPECT_LT(count(p, {0, 390 - 230, 230, 230}, slot), 50) << "a slot where the joystick takes fingers";
  EXPECT_LT(count(p, {844 - 167, 390 - 167, 167, 167}, slot), 50) << "a slot where the attack button takes fingers";
  // The minimap ends at 37.55 % of the height (146 px); the board hangs 12 px below it.
  const Box first_row{844 - 12 - 250, 146 + 12 + 6, 238, 16};
  EXPECT_GE(text_contrast(p, first_row), 4.5) << "scoreboard row";
  auto white = [](const unsigned char* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
  EXPECT_GT(count(p, first_row, white), 30) << "no name on the first row";
}

// The lobby on a real relay with one player in room 4: all 15 room buttons, each with its count in
// the note colour, "1/12" readable on room 4's, and the status line readable.
TEST_F(Screens, LobbyShowsFifteenRoomsWithTheirCounts) {
  testsupport::Child relay({RELAY_BIN, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(relay.started());
  const int port = testsupport::relay_port(relay);
  ASSERT_GT(port, 0) << relay.output();
  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  testsupport::TempDir bots("arena-screens-bot");
  testsupport::HeadlessGame bot = testsupport::start_headless(ARENA_GAME_BIN, server, "bot", 4, 40, bots.path());
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(20), [&] {
    bot.read();
    return bot.in_room("eu 4", 1);
  })) << bot.proc->output();

  const Picture p = run("lobby", "--server " + server + " --consent no --name Zoë", 9);
  ASSERT_EQ(p.w, 1280);
  // The list: 3 columns of 220 x 64 px buttons, 10 px apart, centred, from 140 px down.
  const int x0 = 640 - 3 * 230 / 2, y0 = 140;
  auto note = [](const unsigned char* c) { return c[0] > 180 && c[1] > 150 && c[2] < 150; };
  for (int i = 0; i < 15; ++i) {
    const int bx = x0 + (i % 3) * 230, by = y0 + (i / 3) * 74;
    SCOPED_TRACE("room " + std::to_string(i));
    EXPECT_GT(count(p, {bx + 138, by + 12, 70, 40}, note), 20) << "no count";
    EXPECT_GE(text_contrast(p, {bx + 8, by + 12, 130, 40}), 4.5) << "room name";
  }
  EXPECT_GE(text_contrast(p, {16, 92, 900, 36}), 4.5) << "status line";
  bot.proc->signal(SIGTERM);
}

// No relay at the address: the lobby's status line says so in words, readably, and no room is
// listed.
TEST_F(Screens, LobbyWithoutARelaySaysSoReadably) {
  // A port nobody listens on: one this test took from the system and let go again.
  testsupport::Child relay({RELAY_BIN, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(relay.started());
  const int port = testsupport::relay_port(relay);
  ASSERT_GT(port, 0) << relay.output();
  relay.signal(SIGTERM);
  relay.wait(std::chrono::seconds(10));
  const Picture p = run("no_relay", "--server ws://127.0.0.1:" + std::to_string(port) + " --consent no", 9);
  ASSERT_EQ(p.w, 1280);
  auto bright = [](const unsigned char* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
  EXPECT_GT(count(p, {16, 92, 900, 36}, bright), 200) << "no words on the status line";
  EXPECT_GE(text_contrast(p, {16, 92, 900, 36}), 4.5) << "status line";
  auto note = [](const unsigned char* c) { return c[0] > 180 && c[1] > 150 && c[2] < 150; };
  EXPECT_LT(count(p, {640 - 345, 140, 690, 370}, note), 20) << "rooms listed without a relay";
}

// The match: the resource display on its dark backing, the scoreboard's first row with this
// player's name in Cyrillic, both readable over the field.
TEST_F(Screens, MatchShowsReadableResourcesAndScoreboard) {
  const Picture p = run("match", "--embedded-port 0 --consent no --test-start --room 0 --name Дмитрий", 10);
  ASSERT_EQ(p.w, 1280);
  EXPECT_GE(text_contrast(p, {12, 10, 180, 164}), 7) << "resource display";
  const Box first_row{1280 - 12 - 250, 282 + 6, 238, 20};
  EXPECT_GE(text_contrast(p, first_row), 4.5) << "scoreboard row";
  auto white = [](const unsigned char* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
  EXPECT_GT(count(p, first_row, white), 30) << "no name on the first row";
}

// The rightmost minus the leftmost column of `b` that holds a pixel passing `keep`; 0 for none.
template <class F>
int extent(const Picture& p, Box b, F keep) {
  int lo = b.x + b.w, hi = b.x - 1;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x)
      if (keep(p.at(x, y))) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return hi >= lo ? hi - lo + 1 : 0;
}

// A player whose connection broke (its game stopped until the relay dropped its socket) keeps its
// row on the scoreboard of the others, which says "(reconnecting)" after its name: with two names of
// the same length, its row's text runs far longer than the other's.
TEST_F(Screens, MatchShowsAPlayerWhoseConnectionBrokeAsReconnecting) {
  testsupport::TempDir bots("arena-screens-away");
  const std::string config = (bots.path() / "relay.json").string();
  std::ofstream(config) << R"({"regions": ["eu"], "limits": {"idle_timeout_ms": 2000, "seat_grace_ms": 120000}})";
  testsupport::Child relay({RELAY_BIN, "--listen", "127.0.0.1:0", "--config", config});
  ASSERT_TRUE(relay.started());
  const int port = testsupport::relay_port(relay);
  ASSERT_GT(port, 0) << relay.output();
  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  testsupport::HeadlessGame bot = testsupport::start_headless(ARENA_GAME_BIN, server, "Bob", 0, 120, bots.path());
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    bot.read();
    return bot.in_room("eu 0", 1) && bot.me("hp") > 0;
  })) << bot.proc->output();
  bot.proc->signal(SIGSTOP);  // its seat waits: the window's player finds it away

  const Picture p = run("match-away", "--server " + server + " --consent no --room 0 --name Ann", 16);
  bot.proc->signal(SIGCONT);
  ASSERT_EQ(p.w, 1280);
  auto white = [](const unsigned char* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
  const int first = extent(p, {1280 - 12 - 250, 282 + 6, 238, 20}, white);
  const int second = extent(p, {1280 - 12 - 250, 282 + 6 + 20, 238, 20}, white);
  ASSERT_GT(std::min(first, second), 20) << "a row without text: " << first << " and " << second << " px";
  EXPECT_GT(std::max(first, second), 2 * std::min(first, second))
      << "no row says more than a name and a score: " << first << " and " << second << " px";
}

}  // namespace

// The game program in its own window on this test process's X server, for as long as a test says,
// its last frame saved and read back:
//
//   const Picture p = testsupport::run_game_window(ARENA_GAME_BIN, dir.path(), "lobby",
//                                                  "--embedded-port 0 --consent no", 9);
//
// Each run keeps its preferences, data folder, log and screenshot in the folder it is given, under
// its name, so runs side by side never share a file. A run that does not exit 0 fails the test
// with its command and its log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/desktop/picture.h"
#include "tests/desktop/x_server.h"
#include "tests/support/child_process.h"

namespace testsupport {

// Runs `game_bin --seed 3 <args>` for `seconds` in a window; the last frame as `dir`/`name`.png,
// read back (an empty picture when there is none).
inline Picture run_game_window(const std::string& game_bin, const std::filesystem::path& dir, const std::string& name,
                               const std::string& args, double seconds) {
  std::string error;
  const std::string display = shared_x_display(&error);
  if (display.empty()) {
    ADD_FAILURE() << error;
    return {};
  }
  const std::filesystem::path shot = dir / (name + ".png"), log = dir / (name + ".log");
  std::vector<std::string> argv{game_bin, "--seed", "3"};
  for (std::string& w : words(args)) argv.push_back(std::move(w));
  argv.insert(argv.end(), {"--pref-file", (dir / (name + "-prefs.json")).string(), "--seconds", std::to_string(seconds),
                           "--screenshot", shot.string()});
  // Sanitizer builds: the window's system libraries (X11, D-Bus) keep allocations until exit that
  // the leak checker reports without usable stacks, so the child runs without leak checking.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Child game(argv,
             {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0", "DISPLAY=" + display,
              "XDG_DATA_HOME=" + (dir / (name + "-data")).string()},
             log);
  // Generous: a loaded machine starts a window slowly.
  const int code = game.wait(std::chrono::seconds(120) + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  EXPECT_EQ(code, 0) << testing::PrintToString(argv) << "\n" << game.output();
  return load_picture(shot);
}

}  // namespace testsupport

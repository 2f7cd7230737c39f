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
#include <fstream>
#include <string>

#include "tests/desktop/picture.h"
#include "tests/desktop/x_server.h"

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
  // Sanitizer builds: the window's system libraries (X11, D-Bus) keep allocations until exit that
  // the leak checker reports without usable stacks, so the child runs without leak checking.
  const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" DISPLAY=" + display + " XDG_DATA_HOME='" +
                          (dir / (name + "-data")).string() + "' '" + game_bin + "' --seed 3 " + args +
                          " --pref-file '" + (dir / (name + "-prefs.json")).string() + "' --seconds " +
                          std::to_string(seconds) + " --screenshot '" + shot.string() + "' > '" + log.string() +
                          "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << std::ifstream(log).rdbuf();
  return load_picture(shot);
}

}  // namespace testsupport

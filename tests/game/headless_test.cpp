// The game binary without a display: it runs and exits 0, prints status lines, refuses to start on a
// broken catalogue with a message that names the entry and the field, keeps --pref presets to their
// run, and joins the room --room names.
#include "tests/support/game_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct GameRun {
  int code = -1;
  std::string out;  // stdout and stderr together
};

std::vector<nlohmann::json> status_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (auto j = testsupport::status_of(out.substr(at, end - at)); !j.is_discarded()) lines.push_back(std::move(j));
    at = end + 1;
  }
  return lines;
}

// Each test owns a fresh folder (tests run in parallel, also beside another checkout's): the
// game's preferences file lives there, and so does its data folder, so a run never reads or
// writes the user's preferences or another test's.
class HeadlessGame : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  const fs::path& dir() const { return dir_.path(); }
  fs::path prefs_file() const { return dir() / "prefs.json"; }

  // extra_env: more VAR=VALUE entries for the game's environment.
  GameRun run_game(const std::string& args, std::vector<std::string> extra_env = {}) const {
    std::vector<std::string> argv{GAME_BIN, "--headless"};
    for (std::string& w : testsupport::words(args)) argv.push_back(std::move(w));
    argv.insert(argv.end(), {"--pref-file", prefs_file().string()});
    // No display and no user preferences: the run must not depend on either.
    extra_env.insert(extra_env.end(), {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME=" + (dir() / "data").string()});
    testsupport::Child game(argv, extra_env);
    GameRun r;
    r.code = game.wait(std::chrono::seconds(120));
    r.out = game.output();
    return r;
  }

 private:
  testsupport::TempDir dir_{"arena-headless"};
};

// A copy of the real designer data, in `parent`, with one change to the catalogue.
class BrokenAssets {
 public:
  BrokenAssets(const fs::path& parent, const std::function<void(nlohmann::json&)>& change)
      : dir_(parent / ("assets_" + std::to_string(++count_))) {
    fs::remove_all(dir_);
    fs::copy(ASSETS_DIR, dir_, fs::copy_options::recursive);
    std::ifstream in(dir_ / "GameSetting.json");
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    change(doc);
    std::ofstream(dir_ / "GameSetting.json") << doc.dump(2);
  }
  ~BrokenAssets() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  static inline int count_ = 0;
  fs::path dir_;
};
// A copy of the real designer data, in `parent`, with files broken by `damage` (given the copy).
class DamagedAssets {
 public:
  DamagedAssets(const fs::path& parent, const std::function<void(const fs::path&)>& damage)
      : dir_(parent / ("damaged_" + std::to_string(++count_))) {
    fs::remove_all(dir_);
    fs::copy(ASSETS_DIR, dir_, fs::copy_options::recursive);
    damage(dir_);
  }
  ~DamagedAssets() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  static inline int count_ = 0;
  fs::path dir_;
};

// The file's first `fraction` of bytes in its place.
void cut(const fs::path& file, double fraction) {
  std::ifstream in(file, std::ios::binary);
  const std::string whole(std::istreambuf_iterator<char>(in), {});
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << whole.substr(0, static_cast<size_t>(whole.size() * fraction));
}
}  // namespace

TEST_F(HeadlessGame, RunsForItsSecondsWithoutADisplayAndExitsZero) {
  const GameRun r = run_game("--seconds 2 --status-every 1");
  EXPECT_EQ(r.code, 0) << r.out;
  const auto lines = status_lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_NEAR(lines.back()["t"].get<double>(), 2.0, 0.2);
  EXPECT_TRUE(lines.back().contains("scene"));
  EXPECT_TRUE(lines.back()["tags"].is_object());
}

// The window is a module the game loads only to open one: a headless run maps none of the
// display, audio or GL libraries (the dynamic loader names every library it loads).
TEST_F(HeadlessGame, LoadsNoDisplayOrAudioLibrary) {
  const GameRun r = run_game("--frames 5", {"LD_DEBUG=libs"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_NE(r.out.find("calling init: "), std::string::npos) << "the loader printed nothing: " << r.out;
  ASSERT_NE(r.out.find("libc.so"), std::string::npos);  // what it prints does name libraries
  for (const char* lib :
       {"libSDL2", "libX11", "libwayland-client", "libasound", "libpulse", "libGL", "libarena_display"})
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " loaded by a headless run";
}

TEST_F(HeadlessGame, FixedFramesEndAtTheSameTimeEveryRun) {
  const GameRun a = run_game("--frames 45 --seed 3");
  const GameRun b = run_game("--frames 45 --seed 3");
  ASSERT_EQ(a.code, 0) << a.out;
  ASSERT_EQ(b.code, 0) << b.out;
  const auto la = status_lines(a.out), lb = status_lines(b.out);
  ASSERT_FALSE(la.empty());
  ASSERT_FALSE(lb.empty());
  EXPECT_NEAR(la.back()["t"].get<double>(), 1.5, 1e-6);  // 45 frames of 1/30 s
  EXPECT_EQ(la.back(), lb.back());
}

TEST_F(HeadlessGame, BrokenCatalogueStopsTheGameNamingEntryAndField) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    std::vector<std::string> message;  // every piece must appear
  };
  const Case cases[] = {
      {"too few hero kinds",
       [](nlohmann::json& d) { d["herogame_data"].erase(d["herogame_data"].begin() + 25); },
       {"GameSetting.json", "herogame_data", "25", "26"}},
      {"cost out of bounds",
       [](nlohmann::json& d) { d["homegame_data"][2]["ston"] = 201; },
       {"GameSetting.json", "homegame_data[2]", "ston", "201"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenAssets assets(dir(), c.change);
    const GameRun r = run_game("--seconds 2 --assets " + assets.path());
    EXPECT_NE(r.code, 0);
    for (const std::string& piece : c.message)
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    EXPECT_TRUE(status_lines(r.out).empty()) << "the game ran on bad data:\n" << r.out;
  }
}

// Every other file the game needs stops the start when it cannot be used, naming the file, the line
// where there is one, and what is wrong; a house ad's picture is optional: named, and its ad off.
TEST_F(HeadlessGame, BrokenDesignerFileStopsTheStartOrTurnsItsFeatureOff) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    bool starts;
    std::vector<std::string> message;  // every piece must appear
    const char* args = "--frames 3";
  };
  const auto garbage = [](const char* file) {
    return [file](const fs::path& d) { std::ofstream(d / file, std::ios::trunc) << "\x01\x02 garbage {{"; };
  };
  const Case cases[] = {
      {"truncated templates/Player.json",
       [](const fs::path& d) { cut(d / "templates/Player.json", 0.5); },
       false,
       {"templates/Player.json", "line ", "unexpected end of input"}},
      {"missing templates/Monster.json",
       [](const fs::path& d) { fs::remove(d / "templates/Monster.json"); },
       false,
       {"templates/Monster.json", "No such file"}},
      {"garbage scene file", garbage("scenes/room_game.json"), false, {"scenes/room_game.json", "line 1"}},
      {"missing sprites/ground.png",
       [](const fs::path& d) { fs::remove(d / "sprites/ground.png"); },
       false,
       {"scenes/room_game.json", "line 7", "sprites/ground.png", "does not exist"}},
      {"garbage sprite", garbage("sprites/hero_archer.png"), false, {"sprites/hero_archer.png", "not a PNG"}},
      {"truncated sprite",
       [](const fs::path& d) { cut(d / "sprites/node_food.png", 0.6); },
       false,
       {"sprites/node_food.png", "cut short"}},
      {"truncated build_settings.json",
       [](const fs::path& d) { cut(d / "build_settings.json", 0.5); },
       false,
       {"build_settings.json", "line "}},
      {"missing build_settings.json",
       [](const fs::path& d) { fs::remove(d / "build_settings.json"); },
       false,
       {"build_settings.json", "cannot be read"}},
      {"missing ad picture",
       [](const fs::path& d) { fs::remove(d / "ads/banner.png"); },
       true,
       {"ads/banner.png", "banner ad stays off"}},
      {"garbage ad picture",
       garbage("ads/interstitial.png"),
       true,
       {"ads/interstitial.png", "not a PNG", "interstitial ad stays off"}},
      // A networked game on the relay it hosts itself needs the region map.
      {"missing relay/regions.json",
       [](const fs::path& d) { fs::remove(d / "relay/regions.json"); },
       false,
       {"relay/regions.json", "cannot be read"},
       "--frames 3 --room 0 --embedded-port 0"},
      {"truncated relay/rules.json",
       [](const fs::path& d) { cut(d / "relay/rules.json", 0.5); },
       false,
       {"relay/rules.json", "line "},
       "--frames 3 --room 0 --embedded-port 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedAssets assets(dir(), c.damage);
    const GameRun r = run_game(std::string(c.args) + " --assets " + assets.path());
    for (const std::string& piece : c.message)
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    if (c.starts) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_FALSE(status_lines(r.out).empty()) << r.out;
    } else {
      EXPECT_NE(r.code, 0) << r.out;
      EXPECT_NE(r.out.find("cannot start"), std::string::npos) << r.out;
      EXPECT_TRUE(status_lines(r.out).empty()) << "the game ran on bad data:\n" << r.out;
    }
  }
}

TEST_F(HeadlessGame, PrefPresetIsAcceptedAndABadOneIsRefused) {
  EXPECT_EQ(run_game("--frames 2 --pref test=1 --pref name=bot7").code, 0);
  const GameRun bad = run_game("--frames 2 --pref novalue");
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.out.find("KEY=VALUE"), std::string::npos) << bad.out;
}

// A --pref preset is in force for its run and never saved: the next run without it starts as the
// stored preferences say (no test start), and the file keeps what it held.
TEST_F(HeadlessGame, PrefPresetLastsForItsRunOnly) {
  std::ofstream(prefs_file()) << R"({"name": "stored"})";
  auto food_at_exit = [](const GameRun& r) {
    const auto lines = status_lines(r.out);
    return !lines.empty() && lines.back().contains("me") ? lines.back()["me"]["food"].get<double>() : -1.0;
  };
  const GameRun preset = run_game("--frames 3 --pref test=1 --pref name=bot7");
  ASSERT_EQ(preset.code, 0) << preset.out;
  EXPECT_EQ(food_at_exit(preset), 99999) << "the preset was not in force:\n" << preset.out;
  std::ifstream in(prefs_file());
  EXPECT_EQ(nlohmann::json::parse(in, nullptr, false), nlohmann::json::parse(R"({"name": "stored"})"));

  const GameRun later = run_game("--frames 3");
  ASSERT_EQ(later.code, 0) << later.out;
  EXPECT_EQ(food_at_exit(later), 0) << "the preset outlived its run:\n" << later.out;
}

// --window takes WIDTHxHEIGHT in whole pixels within its range and refuses the rest at start, a
// number too large for an int included (never read as a wrapped one).
TEST_F(HeadlessGame, WindowFlagTakesASizeInItsRangeAndRefusesTheRest) {
  const struct {
    const char* size;
    bool starts;
  } cases[] = {
      {"844x390", true},   {"320x240", true},         {"7680x4320", true},        {"319x240", false},
      {"320x4321", false}, {"800x", false},           {"800x600x", false},        {"+800x600", false},
      {"800X600", false},  {"4294967616x480", false}, {"-4294966976x300", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const GameRun r = run_game(std::string("--frames 1 --window ") + c.size);
    if (c.starts) {
      EXPECT_EQ(r.code, 0) << r.out;
    } else {
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_NE(r.out.find("expected WIDTHxHEIGHT"), std::string::npos) << r.out;
    }
  }
}

// --room names one of the region's rooms 0 to 14; without it a networked game stays in the lobby.
TEST_F(HeadlessGame, RoomFlagJoinsRoomsZeroToFourteenAndRefusesOthers) {
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = "--server " + relay.server() + " --region eu";

  struct Case {
    const char* flags;
    bool starts;
    const char* room;  // the room every status line after the join shows ("": the lobby throughout)
  };
  const Case cases[] = {
      {"--room 0", true, "eu 0"}, {"--room 14", true, "eu 14"}, {"", true, ""},
      {"--room 15", false, ""},   {"--room -1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Through the consent screen and the start screen's 5 s into the lobby, then the room.
    const GameRun r = run_game(server + " " + c.flags + " --seconds 9 --status-every 0.5");
    const auto lines = status_lines(r.out);
    if (!c.starts) {
      EXPECT_NE(r.code, 0);
      EXPECT_NE(r.out.find("--room"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("0 to 14"), std::string::npos) << r.out;
      EXPECT_TRUE(lines.empty()) << r.out;
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines.back().value("room", "?"), c.room) << r.out;
    if (*c.room == '\0') {
      EXPECT_EQ(lines.back().value("net", ""), "JoinedLobby") << r.out;
      for (const auto& l : lines) EXPECT_EQ(l.value("room", "?"), "") << l.dump();
    }
  }
}

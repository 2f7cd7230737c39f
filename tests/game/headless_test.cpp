// The game binary without a display: it runs and exits 0, prints status lines, and refuses to start
// on a broken catalogue with a message that names the entry and the field.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
struct GameRun {
  int code = -1;
  std::string out;  // stdout and stderr together
};

GameRun run_game(const std::string& args) {
  // No display and no user preferences: the run must not depend on either.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(GAME_BIN) + " --headless " + args +
                          " --pref-file " + (fs::temp_directory_path() / "arena_headless_test_prefs.json").string() +
                          " 2>&1";
  GameRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<nlohmann::json> status_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line.front() == '{') {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    at = end + 1;
  }
  return lines;
}

// A copy of the real designer data with one change to the catalogue.
class BrokenAssets {
 public:
  explicit BrokenAssets(const std::function<void(nlohmann::json&)>& change)
      : dir_(fs::temp_directory_path() / ("arena_broken_" + std::to_string(::getpid()) + "_" + std::to_string(++count_))) {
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
}  // namespace

TEST(HeadlessGame, RunsForItsSecondsWithoutADisplayAndExitsZero) {
  const GameRun r = run_game("--seconds 2 --status-every 1");
  EXPECT_EQ(r.code, 0) << r.out;
  const auto lines = status_lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_NEAR(lines.back()["t"].get<double>(), 2.0, 0.2);
  EXPECT_TRUE(lines.back().contains("scene"));
  EXPECT_TRUE(lines.back()["tags"].is_object());
}

TEST(HeadlessGame, FixedFramesEndAtTheSameTimeEveryRun) {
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

TEST(HeadlessGame, BrokenCatalogueStopsTheGameNamingEntryAndField) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    std::vector<std::string> message;  // every piece must appear
  };
  const Case cases[] = {
      {"too few hero kinds", [](nlohmann::json& d) { d["herogame_data"].erase(d["herogame_data"].begin() + 25); },
       {"GameSetting.json", "herogame_data", "25", "26"}},
      {"cost out of bounds", [](nlohmann::json& d) { d["homegame_data"][2]["ston"] = 201; },
       {"GameSetting.json", "homegame_data[2]", "ston", "201"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenAssets assets(c.change);
    const GameRun r = run_game("--seconds 2 --assets " + assets.path());
    EXPECT_NE(r.code, 0);
    for (const std::string& piece : c.message) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    EXPECT_TRUE(status_lines(r.out).empty()) << "the game ran on bad data:\n" << r.out;
  }
}

TEST(HeadlessGame, PrefPresetIsAcceptedAndABadOneIsRefused) {
  EXPECT_EQ(run_game("--frames 2 --pref test=1 --pref name=bot7").code, 0);
  const GameRun bad = run_game("--frames 2 --pref novalue");
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.out.find("KEY=VALUE"), std::string::npos) << bad.out;
}

// The game program as a service manager, a crash and a player's own files meet it: a stop signal
// leaves the room with a close the relay sees and exits 0; a headless bot never reads or writes the
// player's preferences; a change is on disk before the process dies; a stored name plays as the
// lobby would take it typed.
#include "model/contract.h"
#include "tests/support/game_process.h"
#include "tests/support/watching_proxy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A headless game in the relay's lobby (room < 0) or in room "eu ROOM", with exactly `args` beyond
// those (no --name, no --pref-file unless given), its data folder in `home`.
HeadlessGame start_game(const std::string& server, int room, const fs::path& home, std::vector<std::string> args) {
  std::vector<std::string> argv{GAME_BIN, "--headless", "--server", server,           "--region",
                                "eu",     "--seconds",  "120",      "--status-every", "0.25"};
  if (room >= 0) argv.insert(argv.end(), {"--room", std::to_string(room)});
  argv.insert(argv.end(), args.begin(), args.end());
  HeadlessGame g;
  g.proc = std::make_unique<Child>(argv, std::vector<std::string>{"XDG_DATA_HOME=" + (home / "data").string(),
                                                                  "HOME=" + home.string()});
  return g;
}

// Reads the game until `done` holds, for up to a minute (the consent and start screens take 7 s).
bool wait_for(HeadlessGame& g, const std::function<bool()>& done) {
  return eventually(60s, [&] {
    g.read();
    return done();
  });
}

// The one row of the board (a game alone in its room), or "".
std::string own_row(const HeadlessGame& g) {
  if (!g.last.is_object() || !g.last.contains("board") || g.last["board"].size() != 1) return "";
  return g.last["board"][0].get<std::string>();
}

}  // namespace

// A service manager stops a bot with SIGTERM, a terminal with SIGINT: either way the game leaves the
// room and closes its connection itself (the relay frees the seat at once, no timeout), saves and
// exits 0 in well under the relay's idle timeout.
TEST(StopSignal, LeavesTheRoomClosesTheConnectionAndExitsZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir("arena-stop");
    RelayProcess relay(RELAY_BIN);
    ASSERT_TRUE(relay.ready()) << relay.output();
    WatchingProxy proxy(relay.port());
    ASSERT_GT(proxy.port(), 0);
    HeadlessGame g = start_game(proxy.server(), 0, dir.path(),
                                {"--bot", "--name", "quitter", "--pref-file", (dir.path() / "prefs.json").string()});
    ASSERT_TRUE(wait_for(g, [&] { return g.in_room("eu 0", 1); })) << g.proc->output();

    g.proc->signal(sig);
    const auto signalled = Clock::now();
    EXPECT_EQ(g.run_to_end(20s), 0) << g.proc->output();
    EXPECT_LT(Clock::now() - signalled, 10s);
    ASSERT_TRUE(eventually(10s, [&] { return proxy.ended() == proxy.connections(); }));
    EXPECT_GE(proxy.connections(), 1);
    EXPECT_EQ(proxy.closed_by_game(), proxy.connections()) << "the connection ended without the game's close";
    EXPECT_NE(g.proc->output().find("leaving eu 0"), std::string::npos) << g.proc->output();
    EXPECT_EQ(relay.output().find("timeout"), std::string::npos) << relay.output();
  }
}

// The README's bot beside the desktop game: without --pref-file it neither takes the player's
// stored name nor writes the player's file; with one it keeps its own there.
TEST(HeadlessPrefs, BotLeavesThePlayersPreferencesAlone) {
  TempDir dir("arena-botprefs");
  const fs::path players = dir.path() / "data" / "arena" / "prefs.json";
  fs::create_directories(players.parent_path());
  const std::string stored = R"({"name": "player one", "server": "eu", "result_gdpr": 1})";
  std::ofstream(players) << stored;
  RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();

  HeadlessGame bot = start_game(relay.server(), 0, dir.path(), {"--bot"});
  const fs::path own = dir.path() / "own.json";
  HeadlessGame with_file = start_game(relay.server(), 1, dir.path(), {"--bot", "--pref-file", own.string()});
  ASSERT_TRUE(wait_for(bot, [&] { return bot.in_room("eu 0", 1) && !own_row(bot).empty(); })) << bot.proc->output();
  ASSERT_TRUE(wait_for(with_file, [&] { return with_file.in_room("eu 1", 1); })) << with_file.proc->output();
  EXPECT_EQ(own_row(bot).find("player one"), std::string::npos) << own_row(bot);
  bot.proc->signal(SIGTERM);
  with_file.proc->signal(SIGTERM);
  EXPECT_EQ(bot.run_to_end(20s), 0);
  EXPECT_EQ(with_file.run_to_end(20s), 0);

  EXPECT_EQ(read_file(players), stored);
  EXPECT_EQ(std::distance(fs::directory_iterator(players.parent_path()), fs::directory_iterator{}), 1);
  const nlohmann::json kept = nlohmann::json::parse(read_file(own), nullptr, false);
  ASSERT_TRUE(kept.is_object()) << read_file(own);
  EXPECT_EQ(kept.value("name", "").rfind("gust", 0), 0u) << kept.dump();
}

// Each change is written when it is made: the consent answer and the lobby's name are in the file
// while the game runs, and a kill -9 (no exit, no save) keeps them.
TEST(HeadlessPrefs, AChangeSurvivesAKill) {
  TempDir dir("arena-killprefs");
  RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const fs::path file = dir.path() / "prefs.json";
  HeadlessGame g = start_game(relay.server(), -1, dir.path(), {"--consent", "yes", "--pref-file", file.string()});
  ASSERT_TRUE(wait_for(g, [&] { return g.scene() == scene::kRoomName && g.last.value("net", "") == "JoinedLobby"; }))
      << g.proc->output();
  g.proc->signal(SIGKILL);
  g.run_to_end(10s);

  const nlohmann::json saved = nlohmann::json::parse(read_file(file), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_file(file);
  EXPECT_EQ(saved.value("result_gdpr", 0), 1) << saved.dump();
  EXPECT_EQ(saved.value("name", "").rfind("gust", 0), 0u) << saved.dump();
}

// A stored name goes through the typed name's rules before the lobby sends it: too long is cut at
// 32 bytes on a character boundary, control characters and the spaces around go, a name that is
// no text or has nothing left gets the lobby's default, and a bad key beside it costs that key only.
// Each case plays in a room of its own on one relay, all at once.
TEST(HeadlessPrefs, StoredNamesPlayAsTheLobbyWouldTakeThemTyped) {
  struct Case {
    const char* what;
    std::string stored;  // the file
    std::string plays;   // the name on the board; "" for the lobby's default "gust..."
  };
  const std::string e_acute = "\xC3\xA9";
  std::string twenty_e;
  for (int i = 0; i < 20; ++i) twenty_e += e_acute;
  const Case cases[] = {
      {"33 bytes", R"({"name": ")" + std::string(33, 'a') + "\"}", std::string(32, 'a')},
      {"20 KB", R"({"name": ")" + std::string(20000, 'b') + "\"}", std::string(32, 'b')},
      {"100 KB", R"({"name": ")" + std::string(100000, 'c') + "\"}", std::string(32, 'c')},
      {"two-byte characters over the limit", R"({"name": ")" + twenty_e + "\"}", twenty_e.substr(0, 32)},
      {"a number", R"({"name": 123})", ""},
      {"controls and spaces", R"({"name": "  Zo\u00eb\u0007\t "})", "Zo" + std::string("\xC3\xAB")},
      {"nothing but controls", R"({"name": "\u0001\u001b"})", ""},
      {"a bad key beside it", R"({"volume": [1, 2], "name": "kept", "big": 1e99})", "kept"},
  };
  TempDir dir("arena-names");
  RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  std::vector<HeadlessGame> games;
  int room = 0;
  for (const Case& c : cases) {
    const fs::path home = dir.path() / std::to_string(room);
    fs::create_directories(home);
    std::ofstream(home / "prefs.json") << c.stored;
    games.push_back(start_game(relay.server(), room++, home, {"--pref-file", (home / "prefs.json").string()}));
  }
  room = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessGame& g = games[static_cast<size_t>(room)];
    const std::string name = "eu " + std::to_string(room);
    const fs::path file = dir.path() / std::to_string(room++) / "prefs.json";
    ASSERT_TRUE(wait_for(g, [&] { return g.in_room(name, 1) && !own_row(g).empty(); })) << g.proc->output();
    const std::string row = own_row(g);
    if (c.plays.empty())
      EXPECT_EQ(row.rfind(" gust", 0), 0u) << row;
    else
      EXPECT_EQ(row.rfind(" " + c.plays + " - ", 0), 0u) << row;
    // What was cleaned is what the file holds now: the next start reads it as it plays.
    const nlohmann::json saved = nlohmann::json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    if (!c.plays.empty()) { EXPECT_EQ(saved.value("name", ""), c.plays); }
    EXPECT_FALSE(saved.contains("volume"));
  }
  for (HeadlessGame& g : games) g.proc->signal(SIGTERM);
  for (HeadlessGame& g : games) EXPECT_EQ(g.run_to_end(20s), 0);
}

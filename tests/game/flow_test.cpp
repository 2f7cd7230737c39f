// End to end: a fresh headless game goes from launch through the consent screen, the start screen
// and the lobby into the room it was told to press, a second game's lobby counts it there, and
// after its exit the first one is back in the lobby.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model/contract.h"
#include "tests/support/game_process.h"

namespace {

TEST(SceneFlow, FreshGameAnswersConsentJoinsRoomThreeFromTheLobbyAndReturnsAfterExit) {
  testsupport::TempDir dir("arena-flow");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();

  // Exit 12 s into the match: time for the second game to reach its lobby and list the room.
  testsupport::HeadlessGame first = testsupport::start_headless(GAME_BIN, server, "first", 3, 60, dir.path(),
                                                                {"--consent", "no", "--exit-after", "12"});
  ASSERT_TRUE(first.proc->started());
  std::vector<std::string> scenes;  // each scene the status lines showed, in order
  auto follow = [&] {
    first.read();
    const std::string s = first.scene();
    if (!s.empty() && (scenes.empty() || scenes.back() != s)) scenes.push_back(s);
  };
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    follow();
    return first.in_room("eu 3", 1) && first.scene() == scene::kRoomGame;
  })) << first.proc->output();
  const std::vector<std::string> path{scene::kGDPR, scene::kRoomStart, scene::kRoomName, scene::kRoomGame};
  EXPECT_EQ(std::vector<std::string>(scenes.end() - std::min(scenes.size(), path.size()), scenes.end()), path);

  std::ifstream in(dir.path() / "first" / "prefs.json");
  const auto prefs = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(prefs.is_object()) << "no preferences file";
  EXPECT_EQ(prefs.value("result_gdpr", -1), 1);
  EXPECT_EQ(prefs.value("result_gdpr_sdk", -1), 0);

  testsupport::HeadlessGame second = testsupport::start_headless(GAME_BIN, server, "second", testsupport::kStayInLobby,
                                                                 60, dir.path());
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(20), [&] {
    follow();
    second.read();
    return second.scene() == scene::kRoomName && second.lobby_count("eu 3") == "1/12";
  })) << second.proc->output();
  EXPECT_EQ(second.lobby_count("eu 0"), "0/12");
  EXPECT_EQ(second.last["lobby"].size(), 15u);

  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(20), [&] {
    follow();
    second.read();
    return first.scene() == scene::kRoomName && first.last.value("net", "") == "JoinedLobby";
  })) << first.proc->output();
  EXPECT_EQ(first.last.value("room", "?"), "");
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(5),
                                      [&] {
                                        first.read();
                                        return first.last.contains("lobby") && first.last["lobby"].size() == 15u;
                                      }))
      << "the lobby lists the rooms again\n"
      << first.last.dump();

  first.proc->signal(SIGTERM);
  second.proc->signal(SIGTERM);
  EXPECT_EQ(relay.stop(), 0);
}

}  // namespace

namespace {

// A port that was free a moment ago (the kernel's choice), for games that host their own relay.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Games without --server: the first hosts the relay; when it is gone, the one left hosts it anew
// and goes back into its room there, and a game started later meets it.
TEST(SceneFlow, WhenTheHostingGameQuitsAnotherHostsTheRelayAnew) {
  testsupport::TempDir dir("arena-rehost");
  ASSERT_FALSE(dir.path().empty());
  const int port = free_port();
  ASSERT_GT(port, 0);
  auto start = [&](const std::string& name, int room) {
    return testsupport::start_headless(GAME_BIN, "", name, room, 60, dir.path(),
                                       {"--embedded-port", std::to_string(port)});
  };
  testsupport::HeadlessGame host = start("host", 3);
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    host.read();
    return host.in_room("eu 3", 1);
  })) << host.proc->output();
  testsupport::HeadlessGame guest = start("guest", 3);
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    host.read();
    guest.read();
    return guest.in_room("eu 3", 2);
  })) << guest.proc->output();

  host.proc->signal(SIGKILL);
  host.proc->wait(std::chrono::seconds(5));
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    guest.read();
    return guest.in_room("eu 3", 1) && guest.proc->output().find("back into room eu 3") != std::string::npos;
  })) << guest.proc->output();
  EXPECT_NE(guest.proc->output().find("embedded relay on ws://127.0.0.1:" + std::to_string(port)), std::string::npos)
      << guest.proc->output();

  testsupport::HeadlessGame late = start("late", 5);
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    guest.read();
    late.read();
    return late.in_room("eu 5", 1);
  })) << late.proc->output();
  EXPECT_NE(late.proc->output().find("is taken"), std::string::npos) << "on the guest's relay\n" << late.proc->output();
  guest.proc->signal(SIGTERM);
  late.proc->signal(SIGTERM);
}

}  // namespace

namespace {

// No relay where the address points: the lobby says so in words, and the game runs to its end.
TEST(SceneFlow, NoRelayIsToldInTheLobbysStatusLineAndTheGameRunsOn) {
  testsupport::TempDir dir("arena-norelay");
  ASSERT_FALSE(dir.path().empty());
  const int port = free_port();
  ASSERT_GT(port, 0);
  testsupport::HeadlessGame g = testsupport::start_headless(GAME_BIN, "ws://127.0.0.1:" + std::to_string(port), "lost",
                                                            2, 9, dir.path());
  const int code = g.run_to_end(std::chrono::seconds(30));
  EXPECT_EQ(code, 0) << g.proc->output();
  EXPECT_EQ(g.scene(), scene::kRoomName);
  EXPECT_NE(g.last.value("lobby_status", "").find("cannot be reached"), std::string::npos) << g.last.dump();
}

}  // namespace

namespace {

// --server as a player types it: HOST:PORT plays on ws://HOST:PORT; an address no relay answers
// (a page's http://, no port, a port out of range) stops the game at once, in words.
TEST(SceneFlow, ServerAddressIsReadAsMeantOrRefusedAtStart) {
  testsupport::TempDir dir("arena-address");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string port = std::to_string(relay.port());

  testsupport::HeadlessGame plain = testsupport::start_headless(GAME_BIN, "127.0.0.1:" + port, "plain",
                                                                testsupport::kStayInLobby, 30, dir.path());
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    plain.read();
    return plain.scene() == scene::kRoomName && plain.last.value("net", "") == "JoinedLobby";
  })) << plain.proc->output();
  plain.proc->signal(SIGTERM);

  struct Case {
    std::string server, says;
  };
  const Case refused[] = {
      {"http://127.0.0.1:" + port, "did you mean ws://127.0.0.1:" + port + "?"},
      {"127.0.0.1", "no port"},
      {"ws://127.0.0.1:70000", "from 1 to 65535"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.server);
    testsupport::HeadlessGame g = testsupport::start_headless(GAME_BIN, c.server, "refused", 0, 30, dir.path());
    EXPECT_EQ(g.run_to_end(std::chrono::seconds(20)), 2) << g.proc->output();
    EXPECT_NE(g.proc->output().find("--server " + c.server + ": "), std::string::npos) << g.proc->output();
    EXPECT_NE(g.proc->output().find(c.says), std::string::npos) << g.proc->output();
  }
}

// A game that waits in the lobby sees the counts change as another game joins a room and leaves
// it, without entering the lobby again.
TEST(SceneFlow, LobbyCountsFollowAGameThatJoinsAndLeavesLater) {
  testsupport::TempDir dir("arena-counts");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  testsupport::HeadlessGame waiting = testsupport::start_headless(GAME_BIN, relay.server(), "waiting",
                                                                  testsupport::kStayInLobby, 90, dir.path());
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    waiting.read();
    return waiting.lobby_count("eu 5") == "0/12";
  })) << waiting.proc->output();
  testsupport::HeadlessGame joiner = testsupport::start_headless(GAME_BIN, relay.server(), "joiner", 5, 90, dir.path(),
                                                                 {"--exit-after", "4"});
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30), [&] {
    waiting.read();
    joiner.read();
    return waiting.lobby_count("eu 5") == "1/12";
  })) << waiting.last.dump();
  ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(30),
                                      [&] {
                                        waiting.read();
                                        joiner.read();
                                        return joiner.scene() == scene::kRoomName &&
                                               waiting.lobby_count("eu 5") == "0/12";
                                      }))
      << waiting.last.dump() << "\n"
      << joiner.last.dump();
  waiting.proc->signal(SIGTERM);
  joiner.proc->signal(SIGTERM);
}

// A program that is no relay holds the port the game hosts its relay on: the lobby says so and
// names the flag that moves the game's relay elsewhere, instead of "cannot be reached".
TEST(SceneFlow, AnotherProgramOnTheEmbeddedPortIsNamedWithTheFlagAroundIt) {
  testsupport::TempDir dir("arena-heldport");
  ASSERT_FALSE(dir.path().empty());
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 8), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  // It takes each connection and drops it without a word, as a program that speaks no WebSocket.
  std::atomic<bool> done{false};
  std::thread drop([&] {
    while (!done) {
      const int c = ::accept(holder, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  });
  // A room to press makes a headless game play on the network (it never gets that far).
  testsupport::HeadlessGame g = testsupport::start_headless(GAME_BIN, "", "held", 0, 30, dir.path(),
                                                            {"--embedded-port", std::to_string(port)});
  const bool told = testsupport::eventually(std::chrono::seconds(30), [&] {
    g.read();
    return g.last.is_object() && g.last.value("lobby_status", "").find("--embedded-port") != std::string::npos;
  });
  done = true;
  ::shutdown(holder, SHUT_RDWR);
  drop.join();
  ::close(holder);
  ASSERT_TRUE(told) << g.proc->output();
  const std::string status = g.last.value("lobby_status", "");
  EXPECT_NE(status.find("another program holds port " + std::to_string(port) + " on this machine"), std::string::npos)
      << status;
  EXPECT_EQ(status.find("cannot be reached"), std::string::npos) << status;
  g.proc->signal(SIGTERM);
}

}  // namespace

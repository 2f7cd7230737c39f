// Clients on the real transport: the relay binary, and the relay embedded in the game's process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/embedded_relay.h"
#include "platform/net/ws_transport.h"
#include "tests/support/child_process.h"
#include "tests/support/local_room.h"

namespace net_test {

using namespace testsupport::bots;
using namespace std::chrono_literals;
namespace {

// Services every bot until `done` holds, or gives up after `limit`.
bool until(std::vector<Bot*> bots, const std::function<bool()>& done,
           std::chrono::seconds limit = std::chrono::seconds(10)) {
  // Each pass services the bots before asking done, so a condition that already holds still costs
  // one round. Running out of time returns false rather than failing, which leaves the assertion,
  // and its message, to the caller.
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    for (Bot* b : bots) b->client.service();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A file that cannot be opened yields an empty string, with no error raised here. With
// ARENA_ASSETS unset the path is relative to the working directory.
std::string rules_text() {
  const char* dir = std::getenv("ARENA_ASSETS");
  std::ifstream in(std::string(dir ? dir : "assets") + "/relay/rules.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebSocket, ThreeClientsOnTheRelayBinaryAndTheMasterDisappears) {
  const char* dir = std::getenv("ARENA_ASSETS");
  // Port 0 lets the system pick a free port, so runs side by side do not collide. The chosen port
  // then has to be read back from the listening line before a client can be pointed at the relay.
  testsupport::Child relay(
      {ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", std::string(dir ? dir : "assets") + "/relay/rules.json"});
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line);
  RegionMap regions;
  regions.set_all("ws://127.0.0.1:" + std::to_string(testsupport::port_of(*line)));

  std::vector<std::unique_ptr<Bot>> bots;
  // Bots join one at a time, each in the room before the next connects, so bots[0] is there first
  // and is the one expected to be master below.
  for (int i = 0; i < 3; ++i) {
    bots.push_back(std::make_unique<Bot>(websocket_transports(), regions));
    Bot& b = *bots.back();
    b.client.set_nickname("bot" + std::to_string(i));
    ASSERT_TRUE(b.client.connect("eu", "1.0"));
    ASSERT_TRUE(until({&b}, [&] { return b.client.in_lobby(); })) << b.client.state_name();
    b.client.join_or_create("eu 3");
    ASSERT_TRUE(until({&b}, [&] { return b.client.in_room(); }));
  }
  Bot& master = *bots[0];
  Bot& b = *bots[1];
  Bot& c = *bots[2];
  ASSERT_TRUE(until({&master, &b, &c}, [&] { return master.client.players().size() == 3; }));
  EXPECT_TRUE(master.client.is_master());
  const NetId monster = master.client.create("mon01", {1, 2, 0}, 0, {Value(4), Value(300)}, {true, false});
  const NetId commander = master.client.create("Player", {0, 0, 0}, 0, {});
  ASSERT_TRUE(until({&master, &b, &c}, [&] { return b.client.find(monster) && c.client.find(commander); }));

  // The master's client goes away. Its transport may or may not get its close out first: a broken
  // link leaves the seat waiting for it (its commander stays, held still), a clean close ends the
  // seat (its commander goes). Either way the master role passes on at once.
  const PlayerNumber gone = master.me();
  // The master reference dangles from here on, which is why its player number was copied first and
  // the later waits service b and c alone.
  bots[0].reset();
  // Accepts both endings: no player record after a clean close, or a record marked away after a
  // broken link.
  const auto settled = [&](Bot& x) {
    const auto* p = x.client.player(gone);
    return x.client.master() != gone && (!p || p->away);
  };
  ASSERT_TRUE(until({&b, &c}, [&] { return settled(b) && settled(c); }));
  EXPECT_EQ(b.client.master(), c.client.master());
  EXPECT_TRUE(b.client.is_master() || c.client.is_master());
  if (b.client.player(gone)) {
    EXPECT_NE(b.client.find(commander), nullptr) << "the seat's commander went before its grace";
  } else {
    EXPECT_EQ(b.client.find(commander), nullptr) << "a player that left kept its commander";
  }
  ASSERT_NE(b.client.find(monster), nullptr);
  // The monster outlives its creator and falls to whoever is master now, while a commander still
  // held for its absent player must not be taken over.
  Bot& new_master = b.client.is_master() ? b : c;
  EXPECT_TRUE(new_master.client.controls(monster));
  if (new_master.client.find(commander)) { EXPECT_FALSE(new_master.client.controls(commander)); }

  relay.signal(SIGTERM);
  ASSERT_TRUE(
      until({&b, &c}, [&] { return b.saw("disconnected ServerShutdown") && c.saw("disconnected ServerShutdown"); }));
  EXPECT_EQ(relay.wait(), 0);
}

TEST(WebSocket, EmbeddedRelayServesTheLocalRegions) {
  EmbeddedRelay embedded;
  std::string error;
  ASSERT_TRUE(embedded.start(rules_text(), &error)) << error;
  RegionMap regions;  // every region "local"
  // The relay has to be running by now, because its address is what the local regions resolve to.
  regions.resolve_local(embedded.url());
  Bot a(websocket_transports(), regions);
  a.client.connect("asie", "1.0");
  ASSERT_TRUE(until({&a}, [&] { return a.client.in_lobby(); })) << a.client.state_name();
  a.client.join_or_create("asie 0");
  ASSERT_TRUE(until({&a}, [&] { return a.client.in_room(); }));
  a.client.disconnect();
  // The cause arrives as an event while the client is serviced, so the bot is kept running after
  // the disconnect call.
  ASSERT_TRUE(until({&a}, [&] { return a.saw("disconnected DisconnectByClient"); }));
}

TEST(WebSocket, UnreachableRelayFailsToConnectWithACause) {
  RegionMap regions;
  regions.set_all("ws://127.0.0.1:1");  // nothing listens there
  Bot a(websocket_transports(), regions);
  a.client.connect("eu", "1.0");
  // The failure is awaited as an event; what connect itself returned is not looked at.
  ASSERT_TRUE(until({&a}, [&] { return a.saw("failed ConnectFailed"); }));
  EXPECT_EQ(a.client.state(), State::Disconnected);
}

}  // namespace
}  // namespace net_test

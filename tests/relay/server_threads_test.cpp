// A relay of 4 I/O threads over real WebSockets: connections the accept loop
// handed to different threads share one core, so they meet in one room, see
// each other's traffic in order, and are counted exactly once.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "harness.h"
#include "server_helpers.h"
#include "relay/server/server.h"

namespace relay_test {
namespace {

using plat::net::Value;
using namespace std::chrono_literals;

constexpr int kThreads = 4;

class ThreadedRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    arena::relay::Config cfg;
    cfg.threads = kThreads;
    cfg.limits.send_queue_bytes = 1024 * 1024;
    cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e6;
    cfg.limits.ops_per_second = cfg.limits.op_burst = 1e6;
    cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e9;
    cfg.limits.joins_per_second = cfg.limits.join_burst = 1e6;
    // Players whose sockets close without a close handshake leave at once: no seat waits for them.
    cfg.limits.seat_grace = arena::relay::Millis{0};
    tune(cfg.limits);
    server = std::make_unique<arena::relay::Server>(cfg, game_rules());
    std::string error;
    auto p = server->listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(p) << error;
    port = *p;
    ASSERT_EQ(server->threads(), static_cast<size_t>(kThreads));
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (!thread.joinable()) return;
    server->stop();
    thread.join();
  }
  virtual void tune(arena::relay::Limits&) {}

  // Accepted sockets go round the threads in turn; each of these is one accept.
  std::unique_ptr<RawClient> lobby_client() {
    auto c = std::make_unique<RawClient>(port);
    c->send(op::hello());
    EXPECT_TRUE(wait_for(*c, ServerEvent::RoomList));
    return c;
  }
  std::unique_ptr<RawClient> player(const std::string& room, int32_t* first = nullptr) {
    auto c = lobby_client();
    c->send(op::join(room));
    auto block = wait_for(*c, ServerEvent::IdBlock);
    EXPECT_TRUE(block);
    if (first && block) *first = block->id;
    return c;
  }

  // One gauge or counter from /metrics; -1 if absent.
  long metric(const std::string& name) const { return relay_metric(port, name); }
  long await_metric(const std::string& name, long value) const { return await_relay_metric(port, name, value); }
  static std::string on_thread(int t) { return "relay_io_thread_connections{thread=\"" + std::to_string(t) + "\"}"; }

  std::unique_ptr<arena::relay::Server> server;
  std::thread thread;
  uint16_t port = 0;
};

TEST_F(ThreadedRelay, PlayersOnEveryThreadShareARoomAndSeeEachOthersMessagesAndStreamsInOrder) {
  constexpr int kPlayers = 2 * kThreads, kRounds = 40;
  std::vector<std::unique_ptr<RawClient>> players;
  std::vector<int32_t> entity(kPlayers);
  for (int i = 0; i < kPlayers; ++i) players.push_back(player("eu 1", &entity[i]));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(metric(on_thread(t)), 2) << "thread " << t;
  for (int i = 0; i < kPlayers; ++i) players[i]->send(op::create(entity[i], "Player"));

  // Senders take turns, so every thread's sessions and the core interleave.
  for (int r = 0; r < kRounds; ++r)
    for (int i = 0; i < kPlayers; ++i) {
      players[i]->send(op::send(entity[i], "SAMM", wire::SendTarget::All, values({Value(i), Value(r)})));
      if (r % 2 == 0) players[i]->send(op::stream(entity[i], values({Value(r)})));
    }
  for (int i = 0; i < kPlayers; ++i)
    players[i]->send(op::send(entity[i], "DONE", wire::SendTarget::All, values({Value(i)})));

  for (int me = 0; me < kPlayers; ++me) {
    SCOPED_TRACE("player " + std::to_string(me));
    std::map<int, int> next_round, last_stream, done;  // by sender
    std::map<int32_t, int> sender_of;
    for (int i = 0; i < kPlayers; ++i) sender_of[entity[i]] = i;
    while (static_cast<int>(done.size()) < kPlayers - 1) {
      auto m = players[me]->read();
      ASSERT_TRUE(m) << "closed before every sender's last message";
      for (const auto& e : decode({*m})) {
        if (!sender_of.count(e.id) || sender_of[e.id] == me) continue;
        const int from = sender_of[e.id];
        if (e.type == ServerEvent::Message && e.text == "DONE") {
          EXPECT_EQ(next_round[from], kRounds) << "sender " << from << "'s last message overtook its others";
          done[from] = 1;
        } else if (e.type == ServerEvent::Message) {
          ASSERT_EQ(e.values.size(), 2u);
          EXPECT_EQ(e.values[0].as_int(-1), from);
          EXPECT_EQ(e.values[1].as_int(-1), next_round[from]) << "from sender " << from;
          next_round[from] = e.values[1].as_int(-1) + 1;
        } else if (e.type == ServerEvent::StreamState) {
          ASSERT_EQ(e.values.size(), 1u);
          const int r = e.values[0].as_int(-1);
          if (last_stream.count(from)) {
            EXPECT_GT(r, last_stream[from]) << "stream of sender " << from << " went back";
          }
          last_stream[from] = r;
        }
      }
    }
    for (int i = 0; i < kPlayers; ++i)
      if (i != me) { EXPECT_TRUE(last_stream.count(i)) << "no stream state of sender " << i; }
  }
}

class ThreadedRelayWithRooms : public ThreadedRelay {
  void tune(arena::relay::Limits& l) override { l.room_list_interval = 50ms; }
};

TEST_F(ThreadedRelayWithRooms, TheLobbyCountsEveryThreadsClientsOnceAndARoomTakesTwelveWhateverThreadTheyCameOn) {
  constexpr int kJoiners = 15, kLobby = 3;
  std::vector<std::unique_ptr<RawClient>> joiners;
  for (int i = 0; i < kJoiners; ++i) joiners.push_back(lobby_client());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kLobby; ++i) idle.push_back(lobby_client());
  // All at once: the joins reach the core from four threads in no set order.
  for (auto& c : joiners) c->send(op::join("eu 7"));
  int joined = 0, refused = 0;
  std::vector<RawClient*> in_room;
  for (auto& c : joiners) {
    for (int i = 0; i < 50; ++i) {
      auto m = c->read();
      ASSERT_TRUE(m);
      const auto evs = decode({*m});
      if (!of(evs, ServerEvent::Joined).empty()) {
        ++joined;
        in_room.push_back(c.get());
        break;
      }
      if (!of(evs, ServerEvent::JoinFailed).empty()) {
        ++refused;
        break;
      }
    }
  }
  EXPECT_EQ(joined, 12);
  EXPECT_EQ(refused, kJoiners - 12);
  EXPECT_EQ(metric("relay_players{region=\"eu\"}"), 12);
  EXPECT_EQ(metric("relay_rooms{region=\"eu\"}"), 1);
  EXPECT_EQ(metric("relay_lobby_clients{region=\"eu\"}"), kJoiners - 12 + kLobby);
  EXPECT_EQ(metric("relay_connections"), kJoiners + kLobby);
  long on_threads = 0;
  for (int t = 0; t < kThreads; ++t) on_threads += metric(on_thread(t));
  EXPECT_EQ(on_threads, kJoiners + kLobby);

  // A lobby client's room list counts the room's players from every thread.
  bool listed = false;
  for (int i = 0; i < 50 && !listed; ++i) {
    auto list = wait_for(*idle[0], ServerEvent::RoomList);
    ASSERT_TRUE(list);
    for (const auto& [name, n] : list->rooms) listed = listed || (name == "eu 7" && n == 12);
  }
  EXPECT_TRUE(listed) << "no room list showed eu 7 with 12 players";

  // Four players leave by closing their sockets (on whichever threads they were).
  for (int i = 0; i < 4; ++i) {
    auto it = std::find_if(joiners.begin(), joiners.end(),
                           [&](const auto& c) { return c.get() == in_room[static_cast<size_t>(i)]; });
    joiners.erase(it);
  }
  EXPECT_EQ(await_metric("relay_players{region=\"eu\"}", 8), 8);
  EXPECT_EQ(await_metric("relay_connections", kJoiners + kLobby - 4), kJoiners + kLobby - 4);
}

TEST_F(ThreadedRelay, StopWithConnectionsOnEveryThreadClosesEachWithGoingAwayAndReturns) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kThreads; ++i) clients.push_back(player("eu 2"));
  for (int i = 0; i < kThreads; ++i) clients.push_back(lobby_client());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(metric(on_thread(t)), 2) << "thread " << t;
  // A socket that never finishes its handshake does not hold the stop back past its limit.
  nio::asio::io_context io;
  nio::tcp::socket silent(io);
  silent.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
  // Each client reads as a live one does, so its close handshake completes.
  std::vector<uint16_t> codes(clients.size());
  std::vector<std::string> reasons(clients.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < clients.size(); ++i)
    readers.emplace_back([&, i] {
      while (clients[i]->read()) {}
      codes[i] = clients[i]->close_code();
      reasons[i] = clients[i]->close_reason();
    });
  server->stop("maintenance");
  thread.join();  // returns: every thread's sessions closed (or the limit passed)
  for (auto& r : readers) r.join();
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(codes[i], 1001) << "client " << i;
    EXPECT_EQ(reasons[i], "maintenance") << "client " << i;
  }
  EXPECT_NE(server->metrics_text().find("relay_connections 0\n"), std::string::npos) << "after run() returned";
}

class ThreadedRelaySmallQueues : public ThreadedRelay {
  void tune(arena::relay::Limits& l) override { l.send_queue_bytes = 64 * 1024; }
};

TEST_F(ThreadedRelaySmallQueues, ASlowReaderOnOneThreadIsClosedWhileTheOthersGetEveryMessageInOrder) {
  int32_t first = 0;
  auto sender = player("eu 3", &first);                 // thread 0
  auto slow = std::make_unique<RawClient>(port, 4096);  // thread 1; never reads once in the room
  slow->send(op::hello());
  slow->send(op::join("eu 3"));
  ASSERT_TRUE(wait_for(*slow, ServerEvent::IdBlock));
  std::vector<std::unique_ptr<RawClient>> fast;
  fast.push_back(player("eu 3"));  // thread 2
  fast.push_back(player("eu 3"));  // thread 3
  sender->send(op::create(first, "Player"));

  // The fast clients read as healthy clients do, checking that nothing is lost or reordered.
  constexpr int kEnd = -1;
  std::vector<std::atomic<int>> received(fast.size());
  std::vector<int> out_of_order(fast.size(), 0);
  std::vector<std::thread> readers;
  for (size_t f = 0; f < fast.size(); ++f)
    readers.emplace_back([&, f] {
      for (;;) {
        auto m = fast[f]->read();
        if (!m) return;
        for (const auto& e : decode({*m})) {
          if (e.type != ServerEvent::Message || e.values.empty()) continue;
          const int n = e.values[0].as_int(-2);
          if (n == kEnd) return;
          if (n != received[f]) ++out_of_order[f];
          received[f] = n + 1;
        }
      }
    });
  const std::string padding(3000, 'x');
  int sent = 0;
  bool dropped = false;
  for (; sent < 20000 && !dropped; ++sent) {
    // Paced by the fast readers, so that only the one that stops reading falls behind.
    for (auto& r : received)
      while (r < sent - 8) std::this_thread::sleep_for(1ms);
    sender->send(op::send(first, "SAMM", wire::SendTarget::All, values({Value(sent), Value(padding)})));
    if (sent % 200 == 199) dropped = metric("relay_slow_disconnects_total") == 1;
  }
  EXPECT_TRUE(dropped) << "the relay kept queueing for a client that does not read";
  sender->send(op::send(first, "SAMM", wire::SendTarget::All, values({Value(kEnd)})));
  for (auto& r : readers) r.join();
  for (size_t f = 0; f < fast.size(); ++f) {
    EXPECT_EQ(received[f], sent) << "fast client " << f;
    EXPECT_EQ(out_of_order[f], 0) << "fast client " << f;
  }
  sender->send(op::ping(5));
  EXPECT_TRUE(wait_for(*sender, ServerEvent::Pong));
}

}  // namespace
}  // namespace relay_test

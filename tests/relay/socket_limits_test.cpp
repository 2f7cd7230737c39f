// The socket layer under hostile clients: closes that the peer answers but never
// finishes, connections and rooms per address.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <functional>
#include <thread>

#include "harness.h"
#include "server_helpers.h"
#include "threads.h"
#include "relay/server/server.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// A client that answers the relay's close frame as the protocol asks but then
// keeps its TCP socket open, so the relay's side of the close waits for it.
class HalfCloser {
 public:
  explicit HalfCloser(uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.binary(true);
  }
  void send(const Bytes& m) { ws_.write(nio::asio::buffer(m)); }

  // Reads the relay's frames off the socket until its close frame, echoes the
  // close code back in a masked close frame, and returns the code (0 if the socket closed first).
  int answer_close() {
    auto& s = ws_.next_layer();
    nio::beast::error_code ec;
    auto read = [&](uint8_t* p, size_t n) { return nio::asio::read(s, nio::asio::buffer(p, n), ec) == n; };
    for (;;) {
      uint8_t h[2];
      if (!read(h, 2)) return 0;
      uint64_t len = h[1] & 0x7f;
      const size_t ext = len == 126 ? 2 : len == 127 ? 8 : 0;
      if (ext) {
        uint8_t e[8];
        if (!read(e, ext)) return 0;
        len = 0;
        for (size_t i = 0; i < ext; ++i) len = (len << 8) | e[i];
      }
      std::vector<uint8_t> payload(len);
      if (len && !read(payload.data(), len)) return 0;
      if ((h[0] & 0x0f) != 8) continue;
      if (len < 2) return 0;
      // FIN + close, masked with a zero key (2-byte payload: the code).
      const uint8_t answer[] = {0x88, 0x82, 0, 0, 0, 0, payload[0], payload[1]};
      nio::asio::write(s, nio::asio::buffer(answer), ec);
      return (payload[0] << 8) | payload[1];
    }
  }

 private:
  nio::asio::io_context io_;
  nio::websocket::stream<nio::tcp::socket> ws_;
};

// A relay on 127.0.0.1 with its own thread; `tune` adjusts the limits first.
class Relay {
 public:
  explicit Relay(const std::function<void(arena::relay::Limits&)>& tune = {}) {
    arena::relay::Config cfg;
    cfg.threads = kRelayThreads;
    if (tune) tune(cfg.limits);
    server_ = std::make_unique<arena::relay::Server>(cfg, game_rules());
    std::string error;
    auto p = server_->listen("127.0.0.1", 0, &error);
    EXPECT_TRUE(p) << error;
    port = p.value_or(0);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Relay() {
    server_->stop();
    thread_.join();
  }
  // One gauge or counter from /metrics ("relay_sockets", "relay_refusals_total{reason=\"X\"}"); -1 if absent.
  long metric(const std::string& name) const { return relay_metric(port, name); }
  // Waits (up to 10 s) until `name` reads `value`; returns the last reading.
  long await_metric(const std::string& name, long value) const { return await_relay_metric(port, name, value); }

  uint16_t port = 0;

 private:
  std::unique_ptr<arena::relay::Server> server_;
  std::thread thread_;
};

struct CloseCase {
  const char* what;
  std::vector<Bytes> messages;  // sent back to back before the client reads
  int code;                     // the relay's close code
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class HalfClosedTest : public ::testing::TestWithParam<CloseCase> {};

// The relay closes; the client answers the close but holds its socket. The
// relay lets go of the socket at its handshake timeout and serves on.
TEST_P(HalfClosedTest, TheRelayLetsGoAtTheHandshakeTimeoutAndServesOn) {
  Relay relay([](arena::relay::Limits& l) {
    l.handshake_timeout = 200ms;
    l.max_malformed = 3;
  });
  HalfCloser client(relay.port);
  for (const auto& m : GetParam().messages) client.send(m);
  EXPECT_EQ(client.answer_close(), GetParam().code);
  // Only the /metrics request itself is left once the close has given up waiting.
  EXPECT_EQ(relay.await_metric("relay_sockets", 1), 1);
  RawClient other(relay.port);
  other.send(op::ping(9));
  auto pong = other.read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(of(decode({*pong}), ServerEvent::Pong).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, HalfClosedTest,
    ::testing::Values(
        CloseCase{"another protocol version", {next_protocol_frame()}, wire::close_code::kProtocolMismatch},
        CloseCase{"a protocol 3 frame", {protocol3_hello()}, wire::close_code::kProtocolMismatch},
        CloseCase{"another protocol version then more frames",
                  {next_protocol_frame(), op::ping(), op::ping()},
                  wire::close_code::kProtocolMismatch},
        CloseCase{"malformed frames up to the limit",
                  {Bytes(16, 0x5a), Bytes(16, 0x5a), Bytes(16, 0x5a)},
                  wire::close_code::kPolicy},
        CloseCase{"malformed frames and more behind them",
                  {Bytes(16, 0x5a), Bytes(16, 0x5a), Bytes(16, 0x5a), op::ping(), Bytes(16, 0x5a)},
                  wire::close_code::kPolicy}),
    CaseName());

// Whether a WebSocket handshake with the relay completes.
bool handshakes(uint16_t port) {
  nio::asio::io_context io;
  nio::websocket::stream<nio::tcp::socket> ws(io);
  nio::beast::error_code ec;
  ws.next_layer().connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  return !ec;
}

TEST(ConnectionsPerAddress, AnAddressAtItsLimitIsRefusedAtAcceptAndAdmittedOnceOneCloses) {
  Relay relay([](arena::relay::Limits& l) { l.max_connections_per_address = 3; });
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(relay.port));
  int refused = 0;
  for (; refused < 5; ++refused) EXPECT_FALSE(handshakes(relay.port)) << "attempt " << refused << " over the limit";
  held.front()->send(op::ping());
  EXPECT_TRUE(held.front()->read()) << "the connections within the limit are still served";
  held.pop_back();
  // The slot is free once the relay has seen the close.
  bool admitted = false;
  for (int i = 0; i < 500 && !admitted; ++i) {
    admitted = handshakes(relay.port);
    if (!admitted) {
      ++refused;
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(admitted);
  held.clear();
  // The metrics are read over a connection from the same address: until the relay has seen the
  // closes (on another thread in a relay of several), such a read is refused and counted too.
  const auto read_metric = [&](const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      try {
        return relay.metric(name);
      } catch (const std::exception&) {
        ++refused;
        std::this_thread::sleep_for(10ms);
      }
    }
    return -2L;
  };
  long open = read_metric("relay_connections");
  for (int i = 0; i < 500 && open != 0; ++i) {
    std::this_thread::sleep_for(10ms);
    open = read_metric("relay_connections");
  }
  EXPECT_EQ(open, 0);
  EXPECT_EQ(read_metric("relay_refusals_total{reason=\"TooManyConnections\"}"), refused);
}

TEST(RoomsPerAddress, TheSocketLayerCountsRoomsUnderThePeersAddress) {
  Relay relay([](arena::relay::Limits& l) { l.max_rooms_per_address = 1; });
  RawClient a(relay.port), b(relay.port);
  auto join = [](RawClient& c, const char* room) {
    c.send(op::hello());
    c.send(op::join(room));
    for (int i = 0; i < 10; ++i) {
      auto m = c.read();
      if (!m) break;
      for (const auto& e : decode({*m}))
        if (e.type == ServerEvent::Joined || e.type == ServerEvent::JoinFailed) return e;
    }
    return Ev{};
  };
  EXPECT_EQ(join(a, "eu 1").type, ServerEvent::Joined);
  const auto second = join(b, "eu 2");
  EXPECT_EQ(second.type, ServerEvent::JoinFailed);
  EXPECT_EQ(second.reason, Refusal::TooManyRooms);
  b.send(op::join("eu 1"));
  b.send(op::ping());
  bool joined = false, answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    auto m = b.read();
    if (!m) break;
    const auto evs = decode({*m});
    joined = joined || !of(evs, ServerEvent::Joined).empty();
    answered = !of(evs, ServerEvent::Pong).empty();
  }
  EXPECT_TRUE(joined) << "joining a room is no creation";
}

// A client dropped for not reading must not keep its socket: the relay's last
// write to it never completes, so the close is given the handshake timeout and no more.
TEST(SlowClients, ADroppedClientThatNeverReadsGivesItsSocketBack) {
  Relay relay([](arena::relay::Limits& l) {
    l.send_queue_bytes = 64 * 1024;
    l.handshake_timeout = 200ms;
    l.frames_per_second = l.frame_burst = 1e6;
    l.ops_per_second = l.op_burst = 1e6;
    // The sender's fan-out allowance would otherwise spare the slow reader: this test wants it dropped.
    l.fanout_bytes_per_second = l.fanout_burst_bytes = 1e9;
  });
  RawClient sender(relay.port);
  RawClient slow(relay.port, 4096);  // reads nothing once in the room
  int32_t first = 0;
  for (RawClient* c : {&sender, &slow}) {
    c->send(op::hello());
    c->send(op::join("eu 1"));
    for (int i = 0; i < 10; ++i) {
      auto m = c->read();
      ASSERT_TRUE(m);
      const auto block = of(decode({*m}), ServerEvent::IdBlock);
      if (block.empty()) continue;
      if (c == &sender) first = block[0].id;
      break;
    }
  }
  sender.send(op::create(first, "Player"));
  const Bytes chunk = op::send(first, "SAMM", wire::SendTarget::All,
                               values({plat::net::Value(std::string(3000, 'x'))}));
  bool dropped = false;
  for (int i = 0; i < 20000 && !dropped; ++i) {
    sender.send(chunk);
    if (i % 100 == 99) dropped = relay.metric("relay_slow_disconnects_total") == 1;
  }
  ASSERT_TRUE(dropped);
  // Left: the sender and the /metrics request asking.
  EXPECT_EQ(relay.await_metric("relay_sockets", 2), 2) << "the dropped client's socket is still held";
}

}  // namespace
}  // namespace relay_test

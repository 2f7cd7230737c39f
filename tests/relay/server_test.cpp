// The whole relay over real WebSockets on 127.0.0.1.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <atomic>
#include <thread>

#include "harness.h"
#include "server_helpers.h"
#include "threads.h"
#include "relay/server/server.h"

namespace relay_test {
namespace {

using plat::net::Value;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arena::relay::Config cfg;
    cfg.limits.max_message_bytes = 4096;
    cfg.limits.send_queue_bytes = 64 * 1024;
    cfg.limits.frames_per_second = 1e6;
    cfg.limits.frame_burst = 1e6;
    cfg.limits.ops_per_second = 1e6;
    cfg.limits.op_burst = 1e6;
    cfg.limits.fanout_bytes_per_second = 1e9;
    cfg.limits.fanout_burst_bytes = 1e9;
    cfg.threads = kRelayThreads;
    server = std::make_unique<arena::relay::Server>(cfg, game_rules());
    std::string error;
    auto p = server->listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(p) << error;
    port = *p;
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }

  // A raw client that said Hello and joined `room`; its first id in *first.
  std::unique_ptr<RawClient> player(const std::string& room, int32_t* first = nullptr, int receive_buffer = 0) {
    auto c = std::make_unique<RawClient>(port, receive_buffer);
    c->send(op::hello());
    EXPECT_TRUE(wait_for(*c, ServerEvent::RoomList));
    c->send(op::join(room));
    auto block = wait_for(*c, ServerEvent::IdBlock);
    EXPECT_TRUE(block);
    if (first && block) *first = block->id;
    return c;
  }

  std::unique_ptr<arena::relay::Server> server;
  std::thread thread;
  uint16_t port = 0;
};

TEST_F(ServerTest, MalformedAndOversizedFramesAreRefusedWhileTheRelayKeepsServing) {
  auto a = player("eu 1");
  // Garbage: refused with a reason, and the connection stays.
  a->send(Bytes(64, 0x5a));
  auto refused = wait_for(*a, ServerEvent::Refused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Refusal::Malformed);
  a->send(op::ping(42));
  EXPECT_TRUE(wait_for(*a, ServerEvent::Pong));

  // A frame whose payload is not FlexBuffers: refused, the room goes on.
  int32_t first = 0;
  auto b = player("eu 1", &first);
  b->send(op::create(first, "Player", false, Bytes{9, 9, 9, 9, 9}));
  refused = wait_for(*b, ServerEvent::Refused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Refusal::BadPayload);

  // Over the size limit: closed with 1009.
  auto big = player("eu 1");
  big->send(op::send(first, "x", wire::SendTarget::All, Bytes(8000, 1)));
  while (big->read()) {}
  EXPECT_EQ(big->close_code(), 1009);

  // Everyone else is still served.
  b->send(op::create(first, "Player"));
  auto created = wait_for(*a, ServerEvent::Created);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, first);
  auto c = player("eu 2");
  EXPECT_TRUE(c);

  const auto [status, metrics] = http_get(port, "/metrics");
  EXPECT_EQ(status, 200);
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"Malformed\"} 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"BadPayload\"} 1"), std::string::npos);
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"MessageTooLarge\"} 1"), std::string::npos);
  EXPECT_NE(metrics.find("relay_players{region=\"eu\"} 3"), std::string::npos);
  EXPECT_NE(metrics.find("relay_rooms{region=\"eu\"} 2"), std::string::npos);
  EXPECT_NE(metrics.find("relay_connections 3"), std::string::npos);
}

TEST_F(ServerTest, HealthAndUnknownPathsOverPlainHttp) {
  EXPECT_EQ(http_get(port, "/healthz"), std::make_pair(200, std::string("ok\n")));
  EXPECT_EQ(http_get(port, "/nothing").first, 404);
}

TEST_F(ServerTest, AClientThatDoesNotReadIsDroppedAndItsRoomGoesOn) {
  int32_t first = 0;
  auto sender = player("eu 3", &first);
  auto slow = player("eu 3", nullptr, 4096);  // never reads from here on
  auto fast = player("eu 3");
  sender->send(op::create(first, "Player"));
  ASSERT_TRUE(wait_for(*fast, ServerEvent::Created));
  const Bytes chunk = op::send(first, "SAMM", wire::SendTarget::All, values({Value(std::string(3000, 'x'))}));
  std::atomic<bool> done{false};
  // The fast client keeps reading, as a healthy client does.
  std::thread reader([&] {
    while (!done && fast->read()) {}
  });
  // Counted as at least one drop: on a slow machine the reader may fall behind too and be dropped with it.
  bool dropped = false;
  for (int i = 0; i < 20000 && !dropped; ++i) {
    sender->send(chunk);
    if (i % 200 == 199) dropped = relay_metric(port, "relay_slow_disconnects_total") >= 1;
  }
  EXPECT_TRUE(dropped) << "the relay kept queueing for a client that does not read";
  sender->send(op::ping(5));
  EXPECT_TRUE(wait_for(*sender, ServerEvent::Pong)) << "the room stalled behind its slow client";
  done = true;
  sender->send(op::send(first, "SAMM"));  // wakes the reader
  reader.join();
}

}  // namespace
}  // namespace relay_test

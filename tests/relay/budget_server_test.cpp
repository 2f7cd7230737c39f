// Fan-out budgets over real WebSockets: a burst that one client's message would
// have turned into megabytes for every other member leaves them connected.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <cstdlib>
#include <thread>

#include "harness.h"
#include "server_helpers.h"
#include "relay/server/server.h"

namespace relay_test {
namespace {

using plat::net::Value;

// The number after `name` in the relay's metrics text (-1 when absent).
long long metric(const std::string& text, const std::string& name) {
  const auto at = text.find('\n' + name + ' ');
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// The relay with its shipped limits (or these), on a port of its own.
class FanOutOverSockets : public ::testing::Test {
 protected:
  static arena::relay::Config config() {
    arena::relay::Config cfg;
    cfg.limits.max_player_state_bytes = cfg.limits.max_room_state_bytes;  // one player may fill the room
    return cfg;
  }
  void SetUp() override {
    std::string error;
    port = server.listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(port) << error;
    thread = std::thread([this] { server.run(); });
  }
  void TearDown() override {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  arena::relay::Server server{config(), game_rules()};
  std::optional<uint16_t> port;
  std::thread thread;
};

TEST_F(FanOutOverSockets, AMemberThatDoesNotReadDuringAnotherClientsBurstIsNotDroppedAsASlowReader) {
  auto join = [&](int receive_buffer, int32_t* first) {
    auto c = std::make_unique<RawClient>(*port, receive_buffer);
    c->send(op::hello());
    c->send(op::join("eu 1"));
    auto block = wait_for(*c, ServerEvent::IdBlock, 200);
    EXPECT_TRUE(block);
    if (block && first) *first = block->id;
    return c;
  };
  int32_t id = 0;
  auto attacker = join(0, &id);
  attacker->send(op::create(id, "Monster"));
  auto victim = join(4096, nullptr);  // reads nothing until the burst is over
  ASSERT_TRUE(wait_for(*attacker, ServerEvent::PlayerEntered, 200));

  // Messages full of 8 KB sends, twice the sender's burst of fan-out in all, unless charged.
  const Bytes args = values({Value(std::string(8000, 'x'))});
  const Bytes burst = frame([&](wire::FrameWriter& w) {
    for (int i = 0; i < 7; ++i) w.add(wire::ops::Send{id, "SAMM", wire::SendTarget::All, args});
  });
  const auto lim = config().limits;
  ASSERT_LE(burst.size(), lim.max_message_bytes);
  const size_t copies = static_cast<size_t>(2 * lim.fanout_burst_bytes) / burst.size() + 1;
  for (size_t i = 0; i < copies; ++i) attacker->send(burst);
  attacker->send(op::ping(9));
  ASSERT_TRUE(wait_for(*attacker, ServerEvent::Pong, 200));

  const auto text = http_get(*port, "/metrics").second;
  EXPECT_EQ(metric(text, "relay_slow_disconnects_total"), 0) << text;
  EXPECT_GT(metric(text, "relay_refusals_total{reason=\"DataTooLarge\"}") +
                metric(text, "relay_refusals_total{reason=\"RateLimited\"}"),
            0);
  victim->send(op::ping(7));
  EXPECT_TRUE(wait_for(*victim, ServerEvent::Pong, 200)) << "the victim was dropped: " << victim->close_code();
}

TEST_F(FanOutOverSockets, ALateJoinerThatReadsSlowlyReceivesTheWholeOfAFullRoom) {
  auto filler = std::make_unique<RawClient>(*port);
  filler->send(op::hello());
  filler->send(op::join("eu 1"));
  auto block = wait_for(*filler, ServerEvent::IdBlock, 200);
  ASSERT_TRUE(block);
  // Entities of 1 KB data and 8 KB state, six to a message, until the room is full.
  const Bytes data = values({Value(std::string(1000, 'd'))}), state = values({Value(std::string(8000, 's'))});
  int32_t id = block->id;
  size_t refused = 0;
  for (int m = 0; m < 150 && refused == 0; ++m) {
    filler->send(frame([&](wire::FrameWriter& w) {
      for (int i = 0; i < 6; ++i, ++id) {
        op::add_create(w, id, "Player", false, data);
        w.add(wire::ops::Stream{id, state});
      }
    }));
    filler->send(op::ping(static_cast<uint32_t>(m)));
    for (bool pong = false; !pong;) {
      auto msg = filler->read();
      ASSERT_TRUE(msg);
      for (const auto& e : decode({*msg})) {
        pong = pong || e.type == ServerEvent::Pong;
        refused += e.type == ServerEvent::Refused && e.reason == Refusal::DataTooLarge;
      }
    }
  }
  EXPECT_GT(refused, 0u) << "the room never filled";

  auto late = std::make_unique<RawClient>(*port, 4096);
  late->send(op::hello());
  late->send(op::join("eu 1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // reads nothing while its snapshot queues up
  size_t created = 0, bytes = 0;
  for (bool done = false; !done;) {
    auto msg = late->read();
    ASSERT_TRUE(msg) << "the late joiner was dropped: " << late->close_code();
    bytes += msg->size();
    for (const auto& e : decode({*msg})) {
      created += e.type == ServerEvent::Created;
      done = done || e.type == ServerEvent::IdBlock;
    }
  }
  EXPECT_GT(created, 100u);
  EXPECT_LE(bytes, config().limits.max_room_state_bytes + 4096);
  EXPECT_EQ(metric(http_get(*port, "/metrics").second, "relay_slow_disconnects_total"), 0);
}

}  // namespace
}  // namespace relay_test

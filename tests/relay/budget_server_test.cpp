// Fan-out budgets over real WebSockets: a burst that one client's message would
// have turned into megabytes for every other member leaves them connected.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <cstdlib>
#include <thread>

#include "harness.h"
#include "relay/server/server.h"

namespace relay_test {
namespace {

using plat::net::Value;

std::optional<Ev> wait_for(RawClient& c, ServerEvent type) {
  for (int i = 0; i < 200; ++i) {
    auto m = c.read();
    if (!m) return std::nullopt;
    for (const auto& e : decode({*m}))
      if (e.type == type) return e;
  }
  return std::nullopt;
}

// The number after `name` in the relay's metrics text (-1 when absent).
long long metric(const std::string& text, const std::string& name) {
  const auto at = text.find('\n' + name + ' ');
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// The relay with its shipped limits, on a port of its own.
class FanOutOverSockets : public ::testing::Test {
 protected:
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
  arena::relay::Server server{arena::relay::Config{}, game_rules()};
  std::optional<uint16_t> port;
  std::thread thread;
};

TEST_F(FanOutOverSockets, AMemberThatDoesNotReadDuringAnotherClientsBurstIsNotDroppedAsASlowReader) {

  auto join = [&](int receive_buffer, int32_t* first) {
    auto c = std::make_unique<RawClient>(*port, receive_buffer);
    c->send(op::hello());
    c->send(op::join("eu 1"));
    auto block = wait_for(*c, ServerEvent::IdBlock);
    EXPECT_TRUE(block);
    if (block && first) *first = block->id;
    return c;
  };
  int32_t id = 0;
  auto attacker = join(0, &id);
  attacker->send(op::create(id, "Monster"));
  auto victim = join(4096, nullptr);  // reads nothing until the burst is over
  ASSERT_TRUE(wait_for(*attacker, ServerEvent::PlayerEntered));

  // 600 references to one 8 KB send: 11 KB in, 4.9 MB out per copy unless charged.
  const Bytes burst = frame([&](wire::FrameWriter& w) {
    auto name = w.text("SAMM");
    auto args = w.payload(values({Value(std::string(8000, 'x'))}));
    auto send = wire::CreateSend(w.fb(), id, name, wire::SendTarget::All, args).Union();
    for (int i = 0; i < 600; ++i) w.add_op(wire::ClientOp::Send, send);
  });
  for (int i = 0; i < 10; ++i) attacker->send(burst);
  attacker->send(op::ping(9));
  ASSERT_TRUE(wait_for(*attacker, ServerEvent::Pong));

  const auto text = http_get(*port, "/metrics").second;
  EXPECT_EQ(metric(text, "relay_slow_disconnects_total"), 0) << text;
  EXPECT_GT(metric(text, "relay_refusals_total{reason=\"DataTooLarge\"}") +
                metric(text, "relay_refusals_total{reason=\"RateLimited\"}"),
            0);
  victim->send(op::ping(7));
  EXPECT_TRUE(wait_for(*victim, ServerEvent::Pong)) << "the victim was dropped: " << victim->close_code();
}

}  // namespace
}  // namespace relay_test

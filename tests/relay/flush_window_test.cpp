// The relay binary's flush window: what several senders' frames bring a connection within
// one window reaches it as one WebSocket message, in the order the relay accepted them, and a
// window of 0 writes each at once.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "server_helpers.h"
#include "tests/support/child_process.h"

namespace relay_test {
namespace {

using plat::net::Value;

// The relay binary with `--flush-ms ms`; port 0 when it did not start listening.
struct Relay {
  explicit Relay(int ms)
      : child({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json", "--flush-ms",
               std::to_string(ms)}) {
    if (const auto line = child.line_with("listening")) {
      listening = *line;
      port = testsupport::port_of(*line);
    }
  }
  testsupport::Child child;
  std::string listening;
  uint16_t port = 0;
};

// A raw client in room "eu 1" with an entity of its own, which its messages are about.
struct Member {
  std::unique_ptr<RawClient> client;
  int32_t entity = -1;
};

Member enter(uint16_t port) {
  Member m{std::make_unique<RawClient>(port)};
  m.client->send(op::hello());
  until(*m.client, ServerEvent::RoomList);
  m.client->send(op::join("eu 1"));
  const auto block = of(until(*m.client, ServerEvent::IdBlock), ServerEvent::IdBlock);
  if (block.empty()) return m;
  m.entity = block[0].id;
  m.client->send(op::create(m.entity, "Player"));
  return m;
}

// What one recipient got of a round: the messages' numbers in the order they came, and how
// many WebSocket messages carried them.
struct Received {
  std::vector<int32_t> numbers;
  int messages = 0;
};

// Sends the numbers first, first + 1, ... first + count - 1, each from the next of `senders` in
// turn; each sender waits for its own copy (the answer to its frame, sent at once) before the
// next one sends, so the relay accepts them in that order. Then reads them on `to`.
Received round_of(std::vector<Member>& senders, RawClient& to, int32_t first, int count) {
  for (int k = 0; k < count; ++k) {
    Member& s = senders[static_cast<size_t>(k) % senders.size()];
    const int32_t n = first + k;
    s.client->send(op::send(s.entity, "seq", wire::SendTarget::AllViaServer, values({Value(n)})));
    bool echoed = false;
    while (!echoed) {
      const auto m = s.client->read();
      if (!m) return {};
      for (const auto& e : of(decode({*m}), ServerEvent::Message))
        echoed = echoed || (e.id == s.entity && e.values.size() == 1 && e.values[0].as_int(-1) == n);
    }
  }
  Received r;
  while (r.numbers.size() < static_cast<size_t>(count)) {
    const auto m = to.read();
    if (!m) break;
    bool carried = false;
    for (const auto& e : of(decode({*m}), ServerEvent::Message)) {
      if (e.text != "seq" || e.values.size() != 1) continue;
      r.numbers.push_back(e.values[0].as_int(-1));
      carried = true;
    }
    r.messages += carried ? 1 : 0;
  }
  return r;
}

constexpr int kSenders = 3, kFrames = 9;

class FlushWindow : public ::testing::Test {
 protected:
  // Three senders and a recipient that has seen their entities created.
  bool start(Relay& relay, int ms) {
    EXPECT_NE(relay.port, 0) << "the relay did not start listening";
    if (relay.port == 0) return false;
    EXPECT_NE(relay.listening.find(" flush_ms=" + std::to_string(ms)), std::string::npos) << relay.listening;
    EXPECT_EQ(relay_metric(relay.port, "relay_flush_window_ms"), ms);
    recipient = enter(relay.port);
    for (int i = 0; i < kSenders; ++i) senders.push_back(enter(relay.port));
    size_t created = 0;
    while (created < senders.size()) {
      const auto m = recipient.client->read();
      if (!m) return false;
      created += of(decode({*m}), ServerEvent::Created).size();
    }
    return recipient.entity > 0 && senders.back().entity > 0;
  }

  static std::vector<int32_t> numbers_from(int32_t first) {
    std::vector<int32_t> v;
    for (int k = 0; k < kFrames; ++k) v.push_back(first + k);
    return v;
  }

  // Stops the relay, answering its close on every connection.
  void stop(Relay& relay) {
    relay.child.signal(SIGTERM);
    while (recipient.client && recipient.client->read()) {}
    for (auto& s : senders)
      while (s.client->read()) {}
    EXPECT_EQ(relay.child.wait(), 0);
  }

  Member recipient;
  std::vector<Member> senders;
};

TEST_F(FlushWindow, ARecipientGetsSeveralSendersFramesOfOneWindowAsOneMessageInAcceptanceOrder) {
  Relay relay(33);
  ASSERT_TRUE(start(relay, 33));
  // A connection's windows end at fixed times 33 ms apart; a round takes a few round trips, well
  // within that, but may straddle the end of one (or stall across it on a loaded machine): then
  // the next round.
  bool one_message = false;
  for (int round = 0; round < 5 && !one_message; ++round) {
    const int32_t first = 100 * (round + 1);
    const auto got = round_of(senders, *recipient.client, first, kFrames);
    ASSERT_EQ(got.numbers, numbers_from(first)) << "round " << round;
    EXPECT_GE(got.messages, 1);
    one_message = got.messages == 1;
  }
  EXPECT_TRUE(one_message) << "no round's frames reached the recipient as one message";
  stop(relay);
}

TEST_F(FlushWindow, AWindowOfZeroWritesEachFrameAtOnce) {
  Relay relay(0);
  ASSERT_TRUE(start(relay, 0));
  // Each frame leaves as the dispatch that accepted it ends, with its sender's own copy, so before
  // the next is sent: one message each, in the same order.
  const auto got = round_of(senders, *recipient.client, 100, kFrames);
  EXPECT_EQ(got.numbers, numbers_from(100));
  EXPECT_EQ(got.messages, kFrames);
  stop(relay);
}

}  // namespace
}  // namespace relay_test

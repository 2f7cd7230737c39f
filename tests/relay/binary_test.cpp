// build/bin/relay as operators run it.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <limits>

#include "harness.h"
#include "process.h"

namespace relay_test {
namespace {

TEST(RelayBinary, ListensThenClosesEveryConnectionWithAReasonOnSigterm) {
  // Port 0 lets the system pick a free port, so the test has to read the real one out of the
  // listening line before it can connect.
  Process relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = port_of(*line);
  ASSERT_NE(port, 0) << *line;
  EXPECT_EQ(http_get(port, "/healthz").first, 200);

  RawClient a(port), b(port);
  // Reading one reply to each Hello proves the relay has taken in both clients before the signal
  // is sent, so neither close below can come from a connection still being set up.
  for (RawClient* c : {&a, &b}) {
    c->send(op::hello());
    ASSERT_TRUE(c->read());
  }
  relay.signal(SIGTERM);
  for (RawClient* c : {&a, &b}) {
    // Messages queued ahead of the close are read and dropped; the code and reason are checked
    // once read() yields nothing more.
    while (c->read()) {
    }
    EXPECT_EQ(c->close_code(), wire::close_code::kGoingAway);
    EXPECT_EQ(c->close_reason(), "relay shutting down");
  }
  EXPECT_EQ(relay.wait(), 0);
}

// A raw client in room "eu 1"; returns the first id it may use.
int32_t enter(RawClient& c) {
  c.send(op::hello());
  until(c, ServerEvent::RoomList);
  c.send(op::join("eu 1"));
  const auto block = of(until(c, ServerEvent::IdBlock), ServerEvent::IdBlock);
  // Without an id block the result is -1, which fails the callers' check for an id above 0.
  return block.empty() ? -1 : block[0].id;
}

TEST(RelayBinary, NonFiniteNumbersAreRefusedCountedAndLoggedAndReachNoOtherClient) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Process relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = port_of(*line);

  RawClient a(port), b(port);
  const int32_t id = enter(a);
  ASSERT_GT(id, 0);
  // B must be in the room before A sends anything, or it would have nothing to miss or receive.
  ASSERT_GT(enter(b), 0);
  // Both creates use the same id: the NaN one is refused and must leave the id free, so that the
  // one at (4, 5, 0) succeeds.
  a.send(op::create_at(id, "Player", wire::Vec3(kNaN, 0, 0)));
  a.send(op::create_at(id, "Player", wire::Vec3(4, 5, 0)));
  a.send(op::stream(id, values({plat::net::Value(kInf)})));
  // The Pong marks the end of A's replies, so the refusals gathered up to it are the full list, in
  // the order of the bad frames.
  a.send(op::ping());
  std::vector<Refusal> refused;
  for (const auto& e : of(until(a, ServerEvent::Pong), ServerEvent::Refused)) refused.push_back(e.reason);
  EXPECT_EQ(refused, (std::vector<Refusal>{Refusal::Malformed, Refusal::BadPayload}));

  // The relay answers B's ping after everything A's frames sent it.
  b.send(op::ping());
  const auto seen = until(b, ServerEvent::Pong);
  const auto created = of(seen, ServerEvent::Created);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].position, (plat::Vec3{4, 5, 0}));
  EXPECT_TRUE(of(seen, ServerEvent::StreamState).empty());

  // B saw only live traffic; a client joining now is sent the room's stored state, which must hold
  // the finite entity and no stream values.
  RawClient late(port);
  late.send(op::hello());
  until(late, ServerEvent::RoomList);
  late.send(op::join("eu 1"));
  const auto snapshot = until(late, ServerEvent::IdBlock);
  ASSERT_EQ(of(snapshot, ServerEvent::Created).size(), 1u);
  EXPECT_EQ(of(snapshot, ServerEvent::Created)[0].position, (plat::Vec3{4, 5, 0}));
  EXPECT_TRUE(of(snapshot, ServerEvent::StreamState).empty());

  const auto metrics = http_get(port, "/metrics").second;
  // The newline after the 1 makes the match exact, since a count of 10 would otherwise pass too.
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"Malformed\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"BadPayload\"} 1\n"), std::string::npos) << metrics;
  const auto logged = relay.line_with("event=refused");
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("reason=Malformed"), std::string::npos) << *logged;
  EXPECT_NE(logged->find("not finite"), std::string::npos) << *logged;

  relay.signal(SIGTERM);
  for (RawClient* c : {&a, &b, &late})
    while (c->read()) {
    }
  EXPECT_EQ(relay.wait(), 0);
}

TEST(RelayBinary, BadConfigurationIsReportedAndExitsNonZero) {
  Process relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", "/nonexistent/rules.json"});
  ASSERT_TRUE(relay.started());
  // No signal is sent here: the relay has to report the unreadable rules and exit by itself, with
  // 2 where an orderly shutdown gives 0.
  EXPECT_TRUE(relay.line_with("rules_failed"));
  EXPECT_EQ(relay.wait(), 2);
}

}  // namespace
}  // namespace relay_test

// build/bin/relay as operators run it.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <fstream>
#include <limits>

#include "harness.h"
#include "tests/support/child_process.h"

namespace relay_test {
namespace {

// Runs the relay executable as a child process and checks it from outside, through its log lines,
// exit code, HTTP pages and raw socket clients. Listening on port 0 lets the system pick a free
// port, so a test that connects first waits for the "listening" line and takes the port from it.
// Runs that start properly are ended with SIGTERM and must exit with 0. Runs with a bad
// configuration must log the reason and exit with 2 on their own.
TEST(RelayBinary, ListensThenClosesEveryConnectionWithAReasonOnSigterm) {
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = testsupport::port_of(*line);
  ASSERT_NE(port, 0) << *line;
  EXPECT_EQ(http_get(port, "/healthz").first, 200);

  RawClient a(port), b(port);
  // Waiting for a reply to each Hello makes sure both connections are up before the signal, so the
  // close codes below come from established sessions.
  for (RawClient* c : {&a, &b}) {
    c->send(op::hello());
    ASSERT_TRUE(c->read());
  }
  relay.signal(SIGTERM);
  for (RawClient* c : {&a, &b}) {
    // Frames queued before the close are read and dropped; the close code and reason are checked
    // only once read() yields nothing more.
    while (c->read()) {}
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
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = testsupport::port_of(*line);

  RawClient a(port), b(port);
  const int32_t id = enter(a);
  ASSERT_GT(id, 0);
  ASSERT_GT(enter(b), 0);
  // The same id is used twice on purpose: the refused NaN creation must leave it free for the
  // valid one that follows.
  a.send(op::create_at(id, "Player", wire::Vec3{kNaN, 0, 0}));
  a.send(op::create_at(id, "Player", wire::Vec3{4, 5, 0}));
  // The infinity sits inside the encoded value list, not in a position field, so the expected
  // reason is BadPayload instead of Malformed.
  a.send(op::stream(id, values({plat::net::Value(kInf)})));
  // The ping marks the end: refusals of the earlier messages arrive before its Pong, so reading up
  // to it collects them all.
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

  // A client that joins later is sent what the room has stored, so this shows the refused values
  // were not kept either. The snapshot is complete once the IdBlock arrives.
  RawClient late(port);
  late.send(op::hello());
  until(late, ServerEvent::RoomList);
  late.send(op::join("eu 1"));
  const auto snapshot = until(late, ServerEvent::IdBlock);
  ASSERT_EQ(of(snapshot, ServerEvent::Created).size(), 1u);
  EXPECT_EQ(of(snapshot, ServerEvent::Created)[0].position, (plat::Vec3{4, 5, 0}));
  EXPECT_TRUE(of(snapshot, ServerEvent::StreamState).empty());

  const auto metrics = http_get(port, "/metrics").second;
  // The newline in the searched text pins the count to exactly 1; a value such as 12 would not
  // match.
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"Malformed\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("relay_refusals_total{reason=\"BadPayload\"} 1\n"), std::string::npos) << metrics;
  const auto logged = relay.line_with("event=refused");
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("reason=Malformed"), std::string::npos) << *logged;
  EXPECT_NE(logged->find("not finite"), std::string::npos) << *logged;

  relay.signal(SIGTERM);
  for (RawClient* c : {&a, &b, &late})
    while (c->read()) {}
  EXPECT_EQ(relay.wait(), 0);
}

TEST(RelayBinary, BadConfigurationIsReportedAndExitsNonZero) {
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", "/nonexistent/rules.json"});
  // This holds even with a bad rules path, since the process does launch; the failure shows in its
  // log line and exit code.
  ASSERT_TRUE(relay.started());
  EXPECT_TRUE(relay.line_with("rules_failed"));
  EXPECT_EQ(relay.wait(), 2);
}

// A setting out of its range stops the relay before it listens, with one line that
// names the key and its range, whether it comes from the file or the command line.
TEST(RelayBinary, ASettingOutOfItsRangeStopsTheStartNamingTheKeyAndTheRange) {
  testsupport::TempDir dir("relay-config");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    std::string config;  // the file's text (none when empty)
    std::vector<std::string> args;
    std::string names;  // what the error line must hold
  };
  // Values sit just past a bound where that matters: 34 and -1 are one step outside 0..33. The
  // --flush-ms 34 case also checks that the line names the option.
  const std::vector<Case> cases = {
      {R"({"limits": {"max_players_per_room": 255}})", {}, "limits.max_players_per_room is 255, outside 1..12"},
      {R"({"limits": {"frames_per_second": 1.5}})", {}, "limits.frames_per_second is 1.5, outside 20..10000000"},
      {R"({"regions": ["eu", "eu"]})", {}, "regions lists eu twice"},
      {"", {"--region", "eu", "--region", "eu"}, "regions lists eu twice"},
      {R"({"flush_ms": 34})", {}, "flush_ms is 34, outside 0..33"},
      {"", {"--flush-ms", "34"}, "option=--flush-ms error=\"flush_ms is 34, outside 0..33\""},
      {"", {"--flush-ms", "-1"}, "flush_ms is -1, outside 0..33"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.names);
    // The base arguments are valid, so the case's own setting is the only reason to refuse the
    // start.
    std::vector<std::string> argv{ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules",
                                  assets_dir() + "/relay/rules.json"};
    if (!c.config.empty()) {
      const auto path = (dir.path() / ("relay" + std::to_string(i) + ".json")).string();
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the relay starts.
      std::ofstream(path) << c.config;
      argv.insert(argv.end(), {"--config", path});
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Child relay(argv);
    ASSERT_TRUE(relay.started());
    const auto line = relay.line_with("event=config_failed");
    ASSERT_TRUE(line) << "the relay did not refuse its config";
    EXPECT_NE(line->find(c.names), std::string::npos) << *line;
    EXPECT_EQ(relay.wait(), 2);
    // Checked after the exit, with a short wait because no such line is expected.
    EXPECT_FALSE(relay.line_with("listening", std::chrono::milliseconds(100)));
  }
}

}  // namespace
}  // namespace relay_test

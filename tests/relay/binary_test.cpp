// build/bin/relay as operators run it.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include "harness.h"
#include "process.h"

namespace relay_test {
namespace {

TEST(RelayBinary, ListensThenClosesEveryConnectionWithAReasonOnSigterm) {
  Process relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = port_of(*line);
  ASSERT_NE(port, 0) << *line;
  EXPECT_EQ(http_get(port, "/healthz").first, 200);

  RawClient a(port), b(port);
  for (RawClient* c : {&a, &b}) {
    c->send(op::hello());
    ASSERT_TRUE(c->read());
  }
  relay.signal(SIGTERM);
  for (RawClient* c : {&a, &b}) {
    while (c->read()) {
    }
    EXPECT_EQ(c->close_code(), wire::close_code::kGoingAway);
    EXPECT_EQ(c->close_reason(), "relay shutting down");
  }
  EXPECT_EQ(relay.wait(), 0);
}

TEST(RelayBinary, BadConfigurationIsReportedAndExitsNonZero) {
  Process relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", "/nonexistent/rules.json"});
  ASSERT_TRUE(relay.started());
  EXPECT_TRUE(relay.line_with("rules_failed"));
  EXPECT_EQ(relay.wait(), 2);
}

}  // namespace
}  // namespace relay_test

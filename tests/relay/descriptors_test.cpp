// The relay when file descriptors run out: the accept loop backs off, logs a
// bounded number of lines, and accepts again once descriptors are free.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "harness.h"
#include "tests/support/child_process.h"
#include "relay/server/accept_backoff.h"

namespace relay_test {
namespace {

using arena::relay::AcceptBackoff;
using namespace std::chrono_literals;

// One event of the accept loop at `at` (ms from the first failure) and what the backoff answers.
struct BackoffStep {
  int at;
  bool fails;      // false: an accept succeeds
  int wait;        // ms, for failures
  bool log;        // for failures
  uint64_t count;  // failures: suppressed in the line; success: failures of the episode
};

TEST(AcceptBackoff, WaitsDoubleToOneSecondAndTheLogGetsOneLinePerTenSeconds) {
  const BackoffStep steps[] = {
      {0, true, 100, true, 0},      {100, true, 200, false, 0},   {300, true, 400, false, 0},
      {700, true, 800, false, 0},   {1500, true, 1000, false, 0}, {2500, true, 1000, false, 0},
      {9999, true, 1000, false, 0}, {10000, true, 1000, true, 6}, {11000, true, 1000, false, 0},
      {12000, false, 0, false, 9},  // recovered: the whole episode is reported
      {12001, true, 100, true, 0},  // a new shortage starts afresh, logged at once
      {12101, false, 0, false, 1},  {12102, false, 0, false, 0},
  };
  AcceptBackoff b;
  const auto t0 = AcceptBackoff::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at) + " ms");
    if (!s.fails) {
      EXPECT_EQ(b.succeeded(), s.count);
      continue;
    }
    const auto step = b.failed(t0 + std::chrono::milliseconds(s.at));
    EXPECT_EQ(step.wait.count(), s.wait);
    EXPECT_EQ(step.log, s.log);
    EXPECT_EQ(step.suppressed, s.count);
  }
}

// A WebSocket client that gives up after 10 s instead of waiting for ever.
bool says_hello(uint16_t port) {
  nio::asio::io_context io;
  nio::websocket::stream<nio::beast::tcp_stream> ws(io);
  nio::beast::error_code ec;
  nio::beast::get_lowest_layer(ws).expires_after(10s);
  nio::beast::get_lowest_layer(ws).connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  if (ec) return false;
  ws.binary(true);
  ws.write(nio::asio::buffer(op::hello()), ec);
  nio::beast::flat_buffer buf;
  if (!ec) ws.read(buf, ec);
  return !ec;
}

TEST(RelayDescriptors, WhenDescriptorsRunOutTheRelayBacksOffAndAcceptsAgainOnceSomeAreFree) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's vptr check tests whether memory is readable through a pipe; with no
  // descriptor left that fails, it reports a valid object as having an invalid
  // vptr, and the sanitized relay halts. The backoff itself is tested above.
  GTEST_SKIP() << "a sanitized relay cannot run out of descriptors";
#endif
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  // A small descriptor allowance: what the relay holds at start and a few more.
  const rlimit small{32, 32};
  ASSERT_EQ(prlimit(relay.pid(), RLIMIT_NOFILE, &small, nullptr), 0) << std::strerror(errno);
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = testsupport::port_of(*line);

  // Plain TCP connections that never speak: each holds a descriptor in the relay
  // until its handshake times out, and the ones beyond the allowance wait in the backlog.
  nio::asio::io_context io;
  std::vector<std::unique_ptr<nio::tcp::socket>> held;
  for (int i = 0; i < 48; ++i) {
    held.push_back(std::make_unique<nio::tcp::socket>(io));
    held.back()->connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
  }
  ASSERT_TRUE(relay.line_with("accept_failed", 5s)) << "the relay never ran out of descriptors";
  // While the shortage lasts the relay logs no more than its summary lines.
  int more_lines = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  for (auto left = 3000ms; left.count() > 0 && more_lines < 1000;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
    if (!relay.line_with("accept_failed", left)) break;
    ++more_lines;
  }
  EXPECT_LE(more_lines, 1) << "accept_failed logged on every attempt";

  held.clear();  // the relay sees them close and gets its descriptors back
  EXPECT_TRUE(says_hello(port)) << "no new client got in once descriptors were free";
  EXPECT_TRUE(relay.line_with("accept_recovered", 5s));
  const auto metrics = http_get(port, "/metrics").second;
  const auto at = metrics.find("\nrelay_accept_failures_total ");
  ASSERT_NE(at, std::string::npos) << metrics;
  // About four seconds of backoff: a handful of tries, not a spin.
  EXPECT_LE(std::stol(metrics.substr(at + 29)), 30);

  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait(), 0);
}

}  // namespace
}  // namespace relay_test

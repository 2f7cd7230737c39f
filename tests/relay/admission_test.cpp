// Who the core lets in and how long: the Hello deadline, rooms per address.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// A connection that sends `traffic` once a second from connect and maybe Hello at `hello_at`.
struct HelloCase {
  const char* what;
  std::optional<Bytes> traffic;
  std::optional<std::chrono::seconds> hello_at;
  bool closed_after_deadline;  // closed (4000) between 10 s and 11 s after connect
};
void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.what; }

class HelloDeadlineTest : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloDeadlineTest, OnlyHelloMeetsTheDeadline) {
  const auto& k = GetParam();
  Harness h;  // hello timeout 10 s, idle timeout 15 s
  const ConnId conn = h.core.open(h.now);
  for (int s = 1; s <= 11; ++s) {
    h.advance(1s);
    if (s == 10) {
      EXPECT_FALSE(h.sink.closed.count(conn)) << "closed before the deadline";
    }
    if (h.sink.closed.count(conn)) break;
    if (k.hello_at && *k.hello_at == std::chrono::seconds(s)) h.in(conn, op::hello());
    if (k.traffic) h.in(conn, *k.traffic);
  }
  h.advance(500ms);
  if (!k.closed_after_deadline) {
    EXPECT_FALSE(h.sink.closed.count(conn));
    EXPECT_EQ(h.core.connections(), 1u);
    return;
  }
  ASSERT_TRUE(h.sink.closed.count(conn)) << "still open after the Hello deadline";
  EXPECT_EQ(h.sink.closed[conn].first, wire::close_code::kIdleTimeout);
  EXPECT_EQ(h.sink.closed[conn].second, "no Hello in time");
  EXPECT_EQ(h.core.connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hello, HelloDeadlineTest,
    ::testing::Values(HelloCase{"silent", std::nullopt, std::nullopt, true},
                      HelloCase{"pings every second", op::ping(), std::nullopt, true},
                      HelloCase{"a join every second", op::join("eu 1"), std::nullopt, true},
                      HelloCase{"garbage every second", Bytes(32, 0x5a), std::nullopt, true},
                      HelloCase{"Hello at 9 s then pings", op::ping(), 9s, false},
                      HelloCase{"Hello at 9 s then silence", std::nullopt, 9s, false}),
    CaseName());

}  // namespace
}  // namespace relay_test

// Who the core lets in and how long: the Hello deadline, rooms per address.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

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
    if (s == 10) { EXPECT_FALSE(h.sink.closed.count(conn)) << "closed before the deadline"; }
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

INSTANTIATE_TEST_SUITE_P(Hello, HelloDeadlineTest,
                         ::testing::Values(HelloCase{"silent", std::nullopt, std::nullopt, true},
                                           HelloCase{"pings every second", op::ping(), std::nullopt, true},
                                           HelloCase{"a join every second", op::join("eu 1"), std::nullopt, true},
                                           HelloCase{"garbage every second", Bytes(32, 0x5a), std::nullopt, true},
                                           HelloCase{"Hello at 9 s then pings", op::ping(), 9s, false},
                                           HelloCase{"Hello at 9 s then silence", std::nullopt, 9s, false}),
                         CaseName());

// Rooms per address, as one story told by a table of steps: which player acts,
// from which address, and what the relay answers. The limit is 2 rooms an address.
struct RoomStep {
  const char* player;   // a connection, opened on first use
  const char* address;  // its address ("" for the in-process transport: no limit)
  const char* join;     // room to join (created when missing); nullptr: leave the room
  Refusal expect;       // None: joined (or left)
};

TEST(RoomsPerAddress, AnAddressCreatesOnlyItsShareOfRoomsWhileTheyLive) {
  const RoomStep steps[] = {
      {"a1", "10.0.0.1", "eu 1", Refusal::None},
      {"a2", "10.0.0.1", "eu 2", Refusal::None},
      {"a3", "10.0.0.1", "eu 3", Refusal::TooManyRooms},  // a third room from the same address
      {"a3", "10.0.0.1", "eu 1", Refusal::None},          // joining a room is no creation
      {"b1", "10.0.0.2", "eu 3", Refusal::None},          // other addresses are not held back
      {"b2", "10.0.0.2", "eu 4", Refusal::None},
      {"n1", "", "eu 5", Refusal::None},  // in-process clients have no address
      {"n2", "", "eu 6", Refusal::None},
      {"n3", "", "eu 7", Refusal::None},
      {"b3", "10.0.0.2", "eu 2", Refusal::None},  // B keeps A's "eu 2" alive...
      {"a2", "10.0.0.1", nullptr, Refusal::None},
      {"a4", "10.0.0.1", "eu 8", Refusal::TooManyRooms},  // ...so it still counts against A
      {"b3", "10.0.0.2", nullptr, Refusal::None},         // "eu 2" is gone
      {"a4", "10.0.0.1", "eu 8", Refusal::None},
      {"a4", "10.0.0.1", nullptr, Refusal::None},
      {"a1", "10.0.0.1", nullptr, Refusal::None},  // "eu 1" lives on with a3 and still counts
      {"a4", "10.0.0.1", "eu 9", Refusal::None},
      {"a5", "10.0.0.1", "eu 10", Refusal::TooManyRooms},
  };
  arena::relay::Config cfg;
  cfg.limits.max_rooms_per_address = 2;
  Harness h(cfg);
  std::map<std::string, ConnId> conns;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.player) + " " + (step.join ? step.join : "leaves"));
    auto [it, fresh] = conns.try_emplace(step.player, 0);
    if (fresh) {
      it->second = h.core.open(h.now, step.address);
      h.in(it->second, op::hello());
      h.take(it->second);
    }
    h.in(it->second, step.join ? op::join(step.join) : op::leave());
    const auto evs = h.take(it->second);
    const auto failed = of(evs, ServerEvent::JoinFailed);
    if (step.expect == Refusal::None) {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(of(evs, step.join ? ServerEvent::Joined : ServerEvent::Left).size(), 1u);
    } else {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].reason, step.expect);
    }
  }
  EXPECT_EQ(h.core.stats().refused(Refusal::TooManyRooms), 3u);
}

// The admission limits are read from the config file, and the shipped one holds their defaults.
TEST(AdmissionConfig, LimitsAreReadAndShippedWithTheirDefaults) {
  std::string error;
  const auto shipped = shipped_config();
  const arena::relay::Limits defaults;
  EXPECT_EQ(shipped.limits.max_connections_per_address, defaults.max_connections_per_address);
  EXPECT_EQ(shipped.limits.max_rooms_per_address, defaults.max_rooms_per_address);
  EXPECT_EQ(shipped.limits.handshake_timeout, defaults.handshake_timeout);

  const auto set = arena::relay::parse_config(
      R"({"limits": {"max_connections_per_address": 500, "max_rooms_per_address": 3, "handshake_timeout_ms": 250}})",
      &error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->limits.max_connections_per_address, 500u);
  EXPECT_EQ(set->limits.max_rooms_per_address, 3u);
  EXPECT_EQ(set->limits.handshake_timeout, 250ms);
  for (const char* bad :
       {R"({"limits": {"max_connections_per_address": 0}})", R"({"limits": {"max_rooms_per_address": 1.5}})",
        R"({"limits": {"handshake_timeout_ms": 0}})"})
    EXPECT_FALSE(arena::relay::parse_config(bad, &error)) << bad;
}

}  // namespace
}  // namespace relay_test

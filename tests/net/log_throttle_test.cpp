// The throttle of flood-prone log lines: what is said at once, what is held for the summary.
#include <gtest/gtest.h>

#include "platform/net/log_throttle.h"

namespace {

using plat::net::LogThrottle;
using namespace std::chrono_literals;

// A peer that sends a thousand messages with a thousand different method names gets no more
// lines at once than the throttle keeps kinds for; the rest are summed up.
TEST(LogThrottle, DistinctKindsBeyondTheCapAreSummedUpNotLogged) {
  LogThrottle t(10s, 8);
  const LogThrottle::TimePoint start{100s};
  int at_once = 0;
  for (int i = 0; i < 1000; ++i)
    if (t.note(start + i * 1ms, "method " + std::to_string(i), "line " + std::to_string(i))) ++at_once;
  EXPECT_EQ(at_once, 8);
  EXPECT_EQ(t.held(), 992u);
  EXPECT_FALSE(t.summary(start + 9s)) << "a summary before the window is over";
  const auto line = t.summary(start + 10s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("992 more like this in the last 10 s"), std::string::npos) << *line;
  EXPECT_NE(line->find("line 999"), std::string::npos) << "the latest is named";
  EXPECT_FALSE(t.summary(start + 30s)) << "nothing held, nothing to say";
}

// Repeats of a kind already told: one summary per window at most, however long the flood.
TEST(LogThrottle, AFloodGivesOneSummaryPerWindow) {
  LogThrottle t(10s);
  const LogThrottle::TimePoint start{100s};
  int lines = 0;
  for (int i = 0; i < 300; ++i)  // 30 s, ten a second
    if (t.note(start + i * 100ms, "Hit", "bad Hit")) ++lines;
  EXPECT_EQ(lines, 1 + 2) << "the first line, then one summary at 10 s and one at 20 s";
  EXPECT_EQ(t.held(), 99u);
}

}  // namespace

// Id blocks from a relay that does not hold to its own rules: a block of no ids, one below zero or
// one that runs past the largest network id is dropped with a log line, and the client goes on with
// the ids it holds.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "scripted_relay.h"

namespace net_test {
namespace {

struct BadBlock {
  const char* what;
  int32_t first, count;
};

class IdBlockTest : public ScriptedRoom, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(IdBlockTest, IsDroppedAndTheHeldBlockStays) {
  join();
  const BadBlock b = GetParam();
  relay.frame([&](wire::FrameWriter& w) { w.add(events::IdBlock{.first = b.first, .count = b.count}); });
  step();
  EXPECT_EQ(lines_with("dropped a relay event with a bad payload: IdBlock"), 1u);
  // The block of the join, [1000, 2000), is the one ids still come from, to its end and no further.
  for (NetId expected = 1000; expected < 2000; ++expected)
    ASSERT_EQ(bot.client.create("mon01", {0, 0, 0}, 0, {}), expected);
  EXPECT_EQ(bot.client.create("mon01", {0, 0, 0}, 0, {}), kNoId);
}

std::string name_of(const ::testing::TestParamInfo<BadBlock>& p) {
  std::string name;
  for (const char* c = p.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Relay, IdBlockTest,
                         ::testing::Values(BadBlock{"no ids", 5000, 0}, BadBlock{"fewer than none", 5000, -10},
                                           BadBlock{"below zero", -100, 50},
                                           BadBlock{"past the largest id", 2147483000, 1000}),
                         name_of);

}  // namespace
}  // namespace net_test

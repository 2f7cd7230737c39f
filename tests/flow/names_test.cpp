// Names the relay accepts: cut at a UTF-8 character boundary, blanks told apart.
#include "flow/flow_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(NameClip, CutsAtTheLimitWithoutSplittingACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"gust417", 32, "gust417"},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd"},
      {"ab\xC3\xA9", 3, "ab"},                 // é is two bytes: both or neither
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC", 3, "a"},               // € is three bytes
      {"\xF0\x9F\x98\x80x", 3, ""},            // an emoji of four bytes
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow::ClipName(c.in, c.max), c.out) << c.in << " at " << c.max;
}

TEST(NameClip, BlankIsOnlySpacesOrNothing) {
  EXPECT_TRUE(flow::IsBlank(""));
  EXPECT_TRUE(flow::IsBlank(" \t "));
  EXPECT_FALSE(flow::IsBlank(" a "));
}

}  // namespace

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
      {"ab\xC3\xA9", 3, "ab"},  // é is two bytes: both or neither
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC", 3, "a"},     // € is three bytes
      {"\xF0\x9F\x98\x80x", 3, ""},  // an emoji of four bytes
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow::ClipName(c.in, c.max), c.out) << c.in << " at " << c.max;
}

// A nickname from any source (typed, stored, a flag) comes out as text the relay takes: printable
// UTF-8, trimmed, at most 32 bytes; empty when nothing is left.
TEST(NameClip, CleanNameKeepsOnlyWhatTheRelayTakes) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "gust417", "gust417"},
      {"spaces around", "  bob  ", "bob"},
      {"space inside", "Anna Lena", "Anna Lena"},
      {"control characters",
       "a\tb\nc\x01"
       "d\x7f",
       "abcd"},
      {"C1 control",
       "a\xC2\x85"
       "b",
       "ab"},
      {"a character after C1", "\xC2\xA0x", "\xC2\xA0x"},  // no-break space is printable
      {"malformed UTF-8",
       "a\xFF\xC3(b\xED\xA0\x80"
       "c",
       "a(bc"},
      {"overlong form",
       "\xC0\xAF"
       "x",
       "x"},
      {"33 bytes", std::string(33, 'a'), std::string(32, 'a')},
      {"cut on a boundary", std::string(31, 'a') + "\xC3\xA9", std::string(31, 'a')},
      {"spaces left by the cut", std::string(31, 'a') + "  b", std::string(31, 'a')},
      {"long run of spaces first", std::string(200, ' ') + "bob", "bob"},
      {"huge", std::string(100000, 'z'), std::string(32, 'z')},
      {"nothing but controls", "\x01\x02\t", ""},
      {"nothing but spaces", "    ", ""},
      {"emoji", "\xF0\x9F\x98\x80 hi", "\xF0\x9F\x98\x80 hi"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow::CleanName(c.in), c.out) << c.what;
}

TEST(NameClip, BlankIsOnlySpacesOrNothing) {
  EXPECT_TRUE(flow::IsBlank(""));
  EXPECT_TRUE(flow::IsBlank(" \t "));
  EXPECT_FALSE(flow::IsBlank(" a "));
}

}  // namespace

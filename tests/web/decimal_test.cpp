// The short decimal reader (the hero position texts and the web build's from_chars read floats with
// it before they ask the C library), held against this machine's from_chars, which rounds
// correctly: the browser must read a hero's position to the same float as the desktop does.
#include "platform/short_decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// Reads t both ways; the short reader must take all of it and agree to the bit.
void expect_same(const std::string& t) {
  float fast = 0, slow = 0;
  const char* end = nullptr;
  ASSERT_TRUE(plat::read_short_decimal(t.data(), t.data() + t.size(), fast, end)) << t;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), slow);
  ASSERT_EQ(r.ec, std::errc()) << t;
  EXPECT_EQ(end, r.ptr) << t;
  EXPECT_EQ(bits_of(fast), bits_of(slow)) << t << ": " << fast << " against " << slow;
}

// Every number a hero position text holds, -99999.9 to 99999.9 in tenths: the hot case, in full.
TEST(ShortDecimal, EveryOneDecimalNumberReadsAsFromChars) {
  for (int tenths = -999999; tenths <= 999999; ++tenths) {
    const int a = tenths < 0 ? -tenths : tenths;
    const std::string t = (tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
    expect_same(t);
    if (::testing::Test::HasFailure()) return;
  }
}

// Seven digits with the point anywhere (or none), leading zeros among them: where a division
// that is not exact has the most to round.
TEST(ShortDecimal, SevenDigitsWithThePointAnywhereReadAsFromChars) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> digit(0, 9);
  for (int i = 0; i < 200000 && !::testing::Test::HasFailure(); ++i) {
    std::string digits;
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) digits.push_back(static_cast<char>('0' + digit(rng)));
    const int point = static_cast<int>(rng() % static_cast<unsigned>(n));  // 0: an integer
    std::string t = (rng() % 2 ? "-" : "") + digits.substr(0, static_cast<size_t>(n - point));
    if (point > 0) t += "." + digits.substr(static_cast<size_t>(n - point));
    expect_same(t);
  }
  for (const char* t : {"0.0", "9999999", "0.000001", "-999999.9", "16777.21", "8388607", "0.333333", "0.1"})
    expect_same(t);
}

TEST(ShortDecimal, NegativeZeroKeepsItsSign) {
  float v = 0;
  const char* end = nullptr;
  const std::string t = "-0.0";
  ASSERT_TRUE(plat::read_short_decimal(t.data(), t.data() + t.size(), v, end));
  EXPECT_EQ(bits_of(v), bits_of(-0.0f));
}

// A number is read up to where it ends; what follows is the caller's.
TEST(ShortDecimal, StopsWhereTheNumberEnds) {
  for (const std::string t : {"45.7 ", "-8.2,", "5.0-3.1", "12#"}) {
    float fast = 0, slow = 0;
    const char* end = nullptr;
    ASSERT_TRUE(plat::read_short_decimal(t.data(), t.data() + t.size(), fast, end)) << t;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), slow);
    EXPECT_EQ(end, r.ptr) << t;
    EXPECT_EQ(bits_of(fast), bits_of(slow)) << t;
  }
}

// What the short reader does not read it leaves, value untouched, for the C library: more digits
// than it rounds exactly, exponents, words, hexadecimal, a point without digits on a side.
TEST(ShortDecimal, LeavesWhatItCannotReadExactly) {
  for (const std::string t :
       {"",       "-",   ".",   ".5",   "5.",   "-.5", "12345678", "1234567.8", "0.0000001", "1e5",     "1.5e3",
        "1.5E-3", "nan", "inf", "-inf", "0x10", "12a", "1.2.3",    "+1.0",      " 1.0",      "00000000"}) {
    float v = 42;
    const char* end = nullptr;
    EXPECT_FALSE(plat::read_short_decimal(t.data(), t.data() + t.size(), v, end)) << t;
    EXPECT_EQ(v, 42) << t;
  }
}

}  // namespace

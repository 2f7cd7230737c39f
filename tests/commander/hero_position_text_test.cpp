// The hero position text: the pair table, tokens, the worked examples, and texts that do not fit.
#include "commander/hero_position_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace hero_text;
using namespace std::string_literals;

TEST(HeroPositionText, PairTableHas100DistinctCharactersThatAreNeverPartOfANumber) {
  std::set<char> seen;
  for (int n = 0; n < 100; ++n) {
    const char c = PairChar(n);
    EXPECT_TRUE(seen.insert(c).second) << n;
    EXPECT_FALSE((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ' ') << n;
    EXPECT_EQ(PairIndex(c), n);
  }
  struct Row {
    int n;
    int code;
  };
  for (Row r : {Row{0, 0}, Row{31, 31}, Row{32, 33}, Row{43, 44}, Row{44, 47}, Row{45, 58}, Row{57, 70}, Row{99, 112}})
    EXPECT_EQ(static_cast<unsigned char>(PairChar(r.n)), r.code) << r.n;
  EXPECT_EQ(PairIndex('5'), -1);
  EXPECT_EQ(PairIndex('q'), -1);
}

TEST(HeroPositionText, Tokens) {
  struct Case {
    float v;
    std::string token;
  };
  const Case cases[] = {
      {45.7f, "4F"},      {-8.2f, "-_"}, {99.9f, "9p"},     {3.5f, "$"},
      {123.4f, "12#"},    {0.f, "\0"s},  {-0.3f, "-\x03"s}, {5.f, "?"},  // 5.0 is all u.t: sign and one character
      {12.34f, "1\x17"s},                                                // 12.3: n = 23
      {12.36f, "1\x18"s},                                                // 12.4
  };
  for (const Case& c : cases) EXPECT_EQ(Token(c.v), c.token) << c.v;
}

TEST(HeroPositionText, WorkedExamplesEncodeAndDecode) {
  const std::string one = Encode({{45.7f, -8.2f, 99.9f}});
  EXPECT_EQ(one, "4F-_9p");
  EXPECT_EQ(Expand(one), "45.7-8.299.9");
  auto pieces = Split(Expand(one));
  EXPECT_EQ(pieces, (std::vector<std::string>{"45.7", "-8.2", "99.9"}));
  auto decoded = Decode(pieces, 1);
  ASSERT_TRUE(decoded);
  EXPECT_FLOAT_EQ((*decoded)[0].x, 45.7f);
  EXPECT_FLOAT_EQ((*decoded)[0].y, -8.2f);
  EXPECT_FLOAT_EQ((*decoded)[0].z, 99.9f);

  // U+0000 is an ordinary character of the text, in the middle or at the end.
  const std::string two = Encode({{3.5f, 123.4f, 0.f}, {-0.3f, 0.f, 359.9f}});
  EXPECT_EQ(two, "$12#\0-\x03\0"s + "35" + PairChar(99));
  EXPECT_EQ(two.size(), 11u);
  auto both = Decode(Split(Expand(two)), 2);
  ASSERT_TRUE(both);
  EXPECT_FLOAT_EQ((*both)[0].y, 123.4f);
  EXPECT_FLOAT_EQ((*both)[1].x, -0.3f);
  EXPECT_FLOAT_EQ((*both)[1].z, 359.9f);
}

TEST(HeroPositionText, TextsThatDoNotFitDecodeToNothing) {
  EXPECT_EQ(Encode({}), "");
  EXPECT_TRUE(Split(Expand("")).empty());
  ASSERT_TRUE(Decode({}, 0));  // no heroes, nothing to apply
  EXPECT_TRUE(Decode({}, 0)->empty());

  // The owner has four heroes, this client three: twelve numbers do not fit three heroes.
  const std::string four = Encode({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  EXPECT_EQ(Split(Expand(four)).size(), 12u);
  EXPECT_FALSE(Decode(Split(Expand(four)), 3));
  EXPECT_TRUE(Decode(Split(Expand(four)), 4));

  // Damage between the numbers stays as a piece of its own and spoils the count.
  auto damaged = Split(Expand("4Fxy-_9p"));
  EXPECT_EQ(damaged, (std::vector<std::string>{"45.7", "xy", "-8.2", "99.9"}));
  EXPECT_FALSE(Decode(damaged, 1));
  // Three pieces, but one of them is not a number.
  EXPECT_FALSE(Decode({"45.7", "zz", "1.0"}, 1));
}

// A hostile owner's text can never put a non-finite number on a hero. Most letters are pair
// characters, so "nan" and "inf" arrive as plain finite numbers ("nan" is 9.7 8.4 9.7); what is not
// a -?digits.digit within a float's range spoils the whole text.
TEST(HeroPositionText, NoTextDecodesToANonFiniteNumber) {
  const std::string hero = Encode({{45.7f, -8.2f, 99.9f}});  // one good hero to go with it
  const std::string too_big(60, '9');                        // 1e60 > the largest float
  struct Case {
    std::string text;
    size_t heroes;
    bool read;
  };
  const Case cases[] = {
      {hero, 1, true},
      {"nan", 1, true},                          // 9.7 8.4 9.7
      {"-inf" + hero, 2, true},                  // -9.2 9.7 8.9
      {"NaN" + hero, 2, true},                   // 6.5 8.4 6.5
      {hero + "infinity", 2, false},             // "ty" is no pair character
      {"1e999", 1, false},                       // 18.8, then "999"
      {"1e999" + Token(2) + Token(3), 1, true},  // 18.8 9992.0 3.0
      {too_big + ".5" + Token(2) + Token(3), 1, false},
      {"-" + too_big + PairChar(5) + Token(2) + Token(3), 1, false},  // the same, pair-encoded
      {hero + too_big + ".0" + Token(0) + Token(0), 2, false},
      {"340282346638528859811704183484516925440.0" + Token(0) + Token(0), 1, true},   // the largest float
      {"340282366920938463463374607431768211456.0" + Token(0) + Token(0), 1, false},  // 2^128
  };
  for (const Case& c : cases) {
    const auto decoded = Decode(Split(Expand(c.text)), c.heroes);
    ASSERT_EQ(decoded.has_value(), c.read) << Expand(c.text);
    if (!decoded) continue;
    for (const plat::Vec3& v : *decoded)
      EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << Expand(c.text);
  }
}

// The one-pass reading a remote commander uses agrees with Split and Decode, piece counts and
// numbers bit for bit, on every text: well-formed ones, damaged ones, and numbers on both sides of
// seven digits (where the reading stops computing the float itself and asks from_chars).
TEST(HeroPositionText, ReadAgreesWithSplitAndDecode) {
  std::vector<std::string> texts = {"",
                                    "nan",
                                    "4Fxy-_9p",
                                    "1e999",
                                    "--1.5",
                                    "1..2",
                                    "-.5",
                                    "7.",
                                    ".",
                                    "-",
                                    std::string(60, '9') + ".5",
                                    "340282346638528859811704183484516925440.0",
                                    "340282366920938463463374607431768211456.0",
                                    "16777217.3",
                                    "-9999999.9",
                                    "12345678.9"};
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<plat::Vec3> heroes;
  for (int k = 0; k < 50; ++k)
    heroes.push_back({static_cast<float>(static_cast<int>(next() % 400000) - 200000) / 1000.f,
                      static_cast<float>(static_cast<int>(next() % 4000) - 2000) / 7.f,
                      static_cast<float>(next() % 3600) / 10.f});
  texts.push_back(Encode(heroes));
  const std::string alphabet = "0123456789-.-.-..x 9\x7f";
  for (int t = 0; t < 400; ++t) {
    std::string s;
    for (uint32_t n = next() % 40; n > 0; --n)
      s.push_back(next() % 3 == 0 ? PairChar(static_cast<int>(next() % 100)) : alphabet[next() % alphabet.size()]);
    texts.push_back(s);
  }
  std::vector<float> numbers = {1, 2, 3};  // what an earlier text left: replaced
  for (const std::string& compact : texts) {
    std::string expanded = "left over";
    Expand(compact, expanded);
    ASSERT_EQ(expanded, Expand(compact));
    const Reading r = Read(expanded, numbers);
    const auto pieces = Split(expanded);
    ASSERT_EQ(r.pieces, pieces.size()) << expanded;
    bool every = true;
    for (const std::string& p : pieces) every = every && Decode({p, "0.0", "0.0"}, 1).has_value();
    ASSERT_EQ(r.readable, every) << expanded;
    if (!r.readable) {
      EXPECT_TRUE(numbers.empty()) << expanded;
      continue;
    }
    ASSERT_EQ(numbers.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto one = Decode({pieces[i], "0.0", "0.0"}, 1);
      EXPECT_EQ(std::signbit(numbers[i]), std::signbit((*one)[0].x)) << pieces[i];
      EXPECT_EQ(numbers[i], (*one)[0].x) << pieces[i];
    }
  }
}

// Every number of up to seven digits, and either sign, reads as the float from_chars gives.
TEST(HeroPositionText, ShortNumbersReadAsFromCharsReadsThem) {
  std::vector<float> numbers;
  for (int32_t m = 0; m < 10000000; m += (m < 200000 ? 1 : 97)) {
    for (const char* sign : {"", "-"}) {
      const std::string n = sign + std::to_string(m / 10) + "." + std::to_string(m % 10);
      ASSERT_TRUE(Read(n, numbers).readable) << n;
      float want = 0;
      std::from_chars(n.data(), n.data() + n.size(), want);
      ASSERT_EQ(numbers.size(), 1u);
      ASSERT_EQ(std::bit_cast<uint32_t>(numbers[0]), std::bit_cast<uint32_t>(want)) << n;
    }
  }
}

// Random draws are written out in the game's code so that the browser build deals, from a seed,
// the numbers the desktop deals; here they are held against the desktop's own C++ library, whose
// distributions they were taken from, so the desktop's games stay as they were.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <random>

namespace {

TEST(RandomDraws, IntegerRangesDrawAsTheLibrarysDistribution) {
  // Spans of one, of a power of two, of odd sizes, around zero, and near the ends of int (where
  // the rejection threshold is largest).
  const int ranges[][2] = {{0, 1},       {0, 2},       {-180, 180},
                           {0, 26},      {30, 1000},   {-5, 0},
                           {0, 1 << 20}, {0, 1000003}, {INT_MIN, INT_MAX},
                           {INT_MIN, 0}, {1, INT_MAX}, {0, (1 << 30) + 12345}};
  for (const std::uint32_t seed : {1u, 5u, 9u, 12345u}) {
    plat::Random::Seed(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 4000; ++i) {
      const auto& r = ranges[i % std::size(ranges)];
      const int want = std::uniform_int_distribution<int>(r[0], r[1] - 1)(reference);
      ASSERT_EQ(plat::Random::Range(r[0], r[1]), want)
          << "seed " << seed << ", draw " << i << " in " << r[0] << ".." << r[1];
    }
  }
}

TEST(RandomDraws, FloatRangesDrawAsTheLibrarysDistribution) {
  const float ranges[][2] = {{0, 1}, {-180, 180}, {0.5f, 0.75f}, {-1e-3f, 1e-3f}, {1000, 100000}};
  for (const std::uint32_t seed : {1u, 5u, 9u}) {
    plat::Random::Seed(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 4000; ++i) {
      const auto& r = ranges[i % std::size(ranges)];
      const float want = std::uniform_real_distribution<float>(r[0], r[1])(reference);
      const float got = plat::Random::Range(r[0], r[1]);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << "seed " << seed << ", draw " << i;
    }
  }
}

TEST(RandomDraws, EmptyRangesGiveTheirLowerBoundAndDrawNothing) {
  plat::Random::Seed(3);
  std::mt19937 reference(3);
  EXPECT_EQ(plat::Random::Range(4, 4), 4);
  EXPECT_EQ(plat::Random::Range(7, 2), 7);
  EXPECT_EQ(plat::Random::Range(2.5f, 2.5f), 2.5f);
  EXPECT_EQ(plat::Random::Range(0, 1000), std::uniform_int_distribution<int>(0, 999)(reference));
}

}  // namespace

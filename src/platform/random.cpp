/*
 * Draws uniform numbers from one generator shared by the whole process, seeded from the system
 * until Seed restarts it.
 */
#include "platform/random.h"

#include <random>

namespace plat::Random {
namespace {
std::mt19937& engine() {
  static std::mt19937 e{std::random_device{}()};
  return e;
}
}  // namespace

int Range(int lo, int hi) {
  if (hi <= lo) return lo;
  return std::uniform_int_distribution<int>(lo, hi - 1)(engine());
}

float Range(float lo, float hi) {
  // Written as a negation so that a NaN bound also returns lo.
  if (!(hi > lo)) return lo;
  return std::uniform_real_distribution<float>(lo, hi)(engine());
}

void Seed(std::uint32_t seed) { engine().seed(seed); }

}  // namespace plat::Random

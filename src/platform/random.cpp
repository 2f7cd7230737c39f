#include "platform/random.h"

#include <cmath>
#include <random>

namespace plat::Random {
namespace {
std::mt19937& engine() {
  static std::mt19937 e{std::random_device{}()};
  return e;
}
}  // namespace

// Both draws are written out as GCC's library makes them from the engine's 32 bits, so that a seed
// deals the same numbers in every build: the browser's C++ library draws its distributions otherwise.

int Range(int lo, int hi) {
  if (hi <= lo) return lo;
  // Multiply and reject (Lemire): the high half of draw x span, redrawn while the low half falls
  // among the few values that would favour some results.
  const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo);
  std::uint64_t product = std::uint64_t{static_cast<std::uint32_t>(engine()())} * span;
  if (static_cast<std::uint32_t>(product) < span) {
    const std::uint32_t threshold = (0u - span) % span;
    while (static_cast<std::uint32_t>(product) < threshold)
      product = std::uint64_t{static_cast<std::uint32_t>(engine()())} * span;
  }
  return static_cast<int>(lo + static_cast<std::int64_t>(product >> 32));
}

float Range(float lo, float hi) {
  if (!(hi > lo)) return lo;
  // One draw over 2^32, kept below 1 where the float rounds up to it.
  float unit = static_cast<float>(static_cast<std::uint32_t>(engine()())) / 4294967296.0f;
  if (unit >= 1.0f) unit = std::nextafter(1.0f, 0.0f);
  return unit * (hi - lo) + lo;
}

void Seed(std::uint32_t seed) { engine().seed(seed); }

}  // namespace plat::Random

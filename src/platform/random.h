// Uniform random draws. Integer ranges include the lower bound and exclude the upper one.
#pragma once
#include <cstdint>

namespace plat::Random {

// A draw from lo to hi - 1; returns lo when hi <= lo.
int Range(int lo, int hi);
// A draw from [lo, hi).
float Range(float lo, float hi);
// Makes the sequence repeatable (tests, --frames runs).
void Seed(std::uint32_t seed);

}  // namespace plat::Random

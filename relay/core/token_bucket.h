// An allowance that refills at a steady rate: the relay's per-connection limits
// (frames, operations, joins, fan-out and snapshot bytes) and the web server's
// requests per address.
//
//   TokenBucket b{burst, now};                       // starts full
//   if (!b.take(1, per_second, burst, now)) refuse;  // one more, if there is one
//
// Promise: `rate` tokens a second accrue up to `burst`; a take of `n` succeeds
// only with `n` there and then costs `n`; a time before the last one seen adds
// nothing (the bucket keeps its own time). The rate and burst are the caller's,
// passed on each call, so a bucket is two numbers and no configuration.
#pragma once
#include <algorithm>
#include <chrono>

namespace arena::relay {

struct TokenBucket {
  using Clock = std::chrono::steady_clock;

  double tokens = 0;
  Clock::time_point last{};  // when `tokens` was last brought up to date

  // The tokens at `now`, without taking any.
  double at(double rate, double burst, Clock::time_point now) const {
    if (now <= last) return tokens;
    return std::min(burst, tokens + std::chrono::duration<double>(now - last).count() * rate);
  }
  // Brings `tokens` up to `now`.
  void refill(double rate, double burst, Clock::time_point now) {
    if (now <= last) return;
    tokens = at(rate, burst, now);
    last = now;
  }
  // Takes `n` tokens if there are that many at `now`.
  bool take(double n, double rate, double burst, Clock::time_point now) {
    refill(rate, burst, now);
    if (tokens < n) return false;
    tokens -= n;
    return true;
  }
};

}  // namespace arena::relay

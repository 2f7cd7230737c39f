// How many plain HTTP requests (the web build's files, /healthz, /metrics) one
// address may make: a token bucket per address.
//
//   RequestRate rate(20, 200);              // 20 a second sustained, 200 at once
//   auto v = rate.admit("203.0.113.7", now);
//   if (!v.allowed) { answer 429; if (v.log) warn(..., v.suppressed); }
//
// Promise: an address gets `burst` requests at once and `per_second` after that;
// one address's requests never use another's allowance. A refused address asks
// for one log line at its first refusal and then at most one per kLogEvery, each
// with the refusals it did not log. Memory follows the addresses heard from
// lately: an address whose bucket has filled again (and that has nothing left to
// log) is forgotten, as it would start afresh anyway. No sockets, no clock of
// its own, no lock: the caller passes the time and serialises the calls.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "relay/core/token_bucket.h"

namespace arena::relay {

class RequestRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLogEvery{10};

  struct Verdict {
    bool allowed = true;
    bool log = false;         // refused, and a line is due for this address
    uint64_t suppressed = 0;  // when log: this address's refusals since its last line
  };

  RequestRate(double per_second, double burst);

  // One request from `address` (the relay's address key) at `now`.
  Verdict admit(const std::string& address, Clock::time_point now);
  // Addresses held now (for tests: that quiet ones are forgotten).
  size_t addresses() const { return buckets_.size(); }

 private:
  struct Bucket {
    TokenBucket allowance;
    Clock::time_point logged_at{};
    bool logged = false;    // a line was written for this address
    uint64_t unlogged = 0;  // refusals since that line
  };
  // Whether `b` is at `now` what a new bucket would be.
  bool idle(const Bucket& b, Clock::time_point now) const;
  void forget_idle(Clock::time_point now);

  double per_second_;
  double burst_;
  std::unordered_map<std::string, Bucket> buckets_;
  size_t prune_at_;  // forget_idle runs once this many addresses are held
};

}  // namespace arena::relay

// How the accept loop rides out a shortage of descriptors (or buffers, or memory).
//
//   AcceptBackoff b;
//   auto step = b.failed(now);    // after a failed accept
//   if (step.log) warn(..., step.suppressed);
//   wait(step.wait), accept again;
//   if (auto n = b.succeeded()) info("recovered after", n);
//
// Promise: while accepts keep failing, the loop tries again after 100 ms,
// doubling to at most 1 s, so it never spins; it asks for one log line at the
// first failure and then one summary per 10 s, however long the shortage lasts.
// The first accept that succeeds resets both.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace arena::relay {

class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{100};
  static constexpr std::chrono::milliseconds kMaxWait{1000};
  static constexpr std::chrono::seconds kLogEvery{10};

  struct Step {
    std::chrono::milliseconds wait;  // before the next accept
    bool log;                        // write the failure line now
    uint64_t suppressed;             // failures not logged since the last line (when log)
  };

  Step failed(Clock::time_point now) {
    ++episode_;
    const auto wait = wait_;
    wait_ = std::min(wait_ * 2, kMaxWait);
    if (episode_ == 1 || now - logged_at_ >= kLogEvery) {
      logged_at_ = now;
      const uint64_t suppressed = unlogged_;
      unlogged_ = 0;
      return {wait, true, suppressed};
    }
    ++unlogged_;
    return {wait, false, 0};
  }

  // Failures of the episode that just ended (0 when accepts were not failing).
  uint64_t succeeded() {
    const uint64_t n = episode_;
    episode_ = unlogged_ = 0;
    wait_ = kFirstWait;
    return n;
  }

 private:
  std::chrono::milliseconds wait_ = kFirstWait;
  uint64_t episode_ = 0;   // failures since the last success
  uint64_t unlogged_ = 0;  // of those, the ones not logged yet
  Clock::time_point logged_at_{};
};

}  // namespace arena::relay

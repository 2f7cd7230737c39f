// A bound on log lines from one source, so that a flood of refusals cannot
// flood the log too.
//
//   LogThrottle throttle(50);
//   uint64_t suppressed = 0;
//   if (throttle.allow(now, &suppressed)) log->warn("... suppressed={}", suppressed);
//
// Promise: at most `per_second` lines in each one-second window; every line
// says how many were dropped since the one before it. allow() may be called
// from several threads at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

#include "relay/core/config.h"

namespace arena::relay {

// At most `per_second` log lines a second; the rest are counted and reported with the next line.
// Shared by the I/O threads (refusals are logged where they are seen).
class LogThrottle {
 public:
  explicit LogThrottle(int per_second) : per_second_(per_second) {}
  // True when this line may be written; `*suppressed` is how many were dropped before it.
  bool allow(TimePoint now, uint64_t* suppressed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      used_ = 0;
    }
    if (used_ >= per_second_) {
      ++dropped_;
      return false;
    }
    ++used_;
    *suppressed = dropped_;
    dropped_ = 0;
    return true;
  }

 private:
  std::mutex mutex_;
  int per_second_;
  int used_ = 0;
  uint64_t dropped_ = 0;
  TimePoint window_{};
};

}  // namespace arena::relay

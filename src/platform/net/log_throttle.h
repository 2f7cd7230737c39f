// Log lines for faults that may come in floods (bad input from a peer, once per message or
// stream update): the first line of each kind at once, the repeats counted and told in at most
// one summary line per window.
//
//   LogThrottle throttle;                                    // a 10 s window
//   if (auto line = throttle.note(now, "Hit@Unit", text)) log(*line);
//   if (auto line = throttle.summary(now)) log(*line);       // once a frame, so the last ones are told
//
// It never holds more than `max_kinds` kinds: past that every line counts towards the summary.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace plat::net {

class LogThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit LogThrottle(std::chrono::nanoseconds window = std::chrono::seconds(10), size_t max_kinds = 256)
      : window_(window), max_kinds_(max_kinds) {}

  // The line to log for this occurrence now: the occurrence itself when its kind is new, else the
  // summary of the repeats when one is due; nothing when it is only counted.
  std::optional<std::string> note(TimePoint now, std::string_view kind, std::string_view line) {
    if (!started_) {
      started_ = true;
      last_summary_ = now;
    }
    if (kinds_.size() < max_kinds_ && kinds_.emplace(kind).second) return std::string(line);
    ++held_;
    latest_.assign(line);
    return summary(now);
  }

  // The summary of the repeats held back, when there are some and a window has passed since the
  // last summary.
  std::optional<std::string> summary(TimePoint now) {
    if (held_ == 0 || now - last_summary_ < window_) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_summary_).count();
    std::string out = std::to_string(held_) + " more like this in the last " + std::to_string(seconds) +
                      " s, the latest: " + latest_;
    held_ = 0;
    latest_.clear();
    last_summary_ = now;
    return out;
  }

  // Repeats counted and not yet told.
  uint64_t held() const { return held_; }

 private:
  std::chrono::nanoseconds window_;
  size_t max_kinds_;
  std::unordered_set<std::string> kinds_;
  bool started_ = false;
  TimePoint last_summary_{};
  uint64_t held_ = 0;
  std::string latest_;
};

}  // namespace plat::net

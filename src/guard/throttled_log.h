// Error lines about refused input, at a rate a hostile client cannot raise: the first line is
// logged at once, repeats within the period are only counted, and the next line logged after the
// period says how many were left out.
//
//   Throttled_Log refused;  // one per kind of refusal: a member, or one a world's copies share
//                           // (Match_Context::RefusalLog)
//   refused.error(world().time(), "AddSocreKill(5, 7) for bob: no such reward; refused");
#pragma once
#include <cstddef>
#include <string_view>

class Throttled_Log {
 public:
  explicit Throttled_Log(float period = 1) : period_(period) {}

  // Logs `text` at error level unless a line went out less than `period` seconds before `now`
  // (game time, seconds). A clock that went back (another world) counts as the period passed.
  // True when the line was logged.
  bool error(float now, std::string_view text);
  // The same at info level, for what an honest room also meets (a claim that lost a race).
  bool info(float now, std::string_view text);
  // Lines counted but not logged since the last one logged.
  std::size_t held() const { return held_; }

 private:
  bool line(float now, std::string_view text, bool error);

  float period_;    // seconds between logged lines at most one
  float last_ = 0;  // game time of the last line logged
  bool logged_ = false;
  std::size_t held_ = 0;
};

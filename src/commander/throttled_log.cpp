/*
 * Gates error lines by game time, counting those withheld.
 */
#include "commander/throttled_log.h"

#include "platform/log.h"

#include <string>

bool Throttled_Log::error(float now, std::string_view text) {
  // Without logged_, a first line at time 0.5 would be held under a 1 s period, since last_ starts
  // at 0.
  if (logged_ && now >= last_ && now - last_ < period_) {
    ++held_;
    return false;
  }
  std::string line(text);
  if (held_ > 0) line += " (" + std::to_string(held_) + " more like it not logged)";
  plat::log_error(line);
  logged_ = true;
  last_ = now;
  held_ = 0;
  return true;
}

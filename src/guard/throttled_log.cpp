/*
 * Both levels go through line and share one period and one count, so an info line can hold back an
 * error.
 */
#include "guard/throttled_log.h"

#include "platform/log.h"

#include <string>

bool Throttled_Log::error(float now, std::string_view text) { return line(now, text, true); }

bool Throttled_Log::info(float now, std::string_view text) { return line(now, text, false); }

bool Throttled_Log::line(float now, std::string_view text, bool error) {
  // With a period of 1, lines at 5.0, 5.4 and 6.0 are logged, counted, and logged with "1 more".
  if (logged_ && now >= last_ && now - last_ < period_) {
    ++held_;
    return false;
  }
  std::string out(text);
  if (held_ > 0) out += " (" + std::to_string(held_) + " more like it not logged)";
  if (error)
    plat::log_error(out);
  else
    plat::log_info(out);
  logged_ = true;
  last_ = now;
  held_ = 0;
  return true;
}

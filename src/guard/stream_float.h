// One 32-bit float of a state stream, as every networked entity of the game reads it: a value that
// is not a finite number is passed over (the copy keeps what it had) with a throttled error line,
// so the rest of the stream is still read.
#pragma once
#include "guard/throttled_log.h"
#include "platform/net/value.h"

#include <cstddef>
#include <string>

struct Stream_Float {
  bool present = false;  // values[at] was a float (and `at` moved past it); false: the stream is malformed
  bool finite = false;   // it was a finite number: `value` is to be taken
  float value = 0;
};

// Reads values[at] as field `field` of entity `who`; `now` is game time in seconds (for `log`).
Stream_Float ReadStreamFloat(const plat::net::ValueList& values, size_t& at, Throttled_Log& log, float now,
                             const std::string& who, const char* field);

/*
 * Reads one float from a stream, leaving the index alone when no float is there.
 */
#include "guard/stream_float.h"

#include <cmath>

Stream_Float ReadStreamFloat(const plat::net::ValueList& values, size_t& at, Throttled_Log& log, float now,
                             const std::string& who, const char* field) {
  Stream_Float r;
  if (at >= values.size() || values[at].kind() != plat::net::Value::Kind::Float) return r;
  r.present = true;
  // The index moves past a non-finite value too, so the next field still lines up.
  r.value = values[at++].as_float();
  r.finite = std::isfinite(r.value);
  if (!r.finite)
    log.error(now,
              "stream for " + who + ": " + field + " " + std::to_string(r.value) + " is not a finite number; ignored");
  return r;
}

// What a relay event's encoding cannot say by itself. The rest of each kind's reader is its
// `fields` (relay/wire/events.h).
#include "relay/wire/events.h"

#include <limits>

namespace arena::wire::events {

const char* check(const IdBlock& e) {
  // Ids are counted up from `first`: the whole block lies in what a network id can hold.
  if (e.count < 1 || e.first < 0 || e.first > std::numeric_limits<int32_t>::max() - e.count)
    return "an id block out of range";
  return nullptr;
}

const char* kind_name(ServerEvent kind) {
  const char* name = EnumNameServerEvent(kind);
  return (name && *name) ? name : "Unknown";
}

}  // namespace arena::wire::events

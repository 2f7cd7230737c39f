/*
 * Packs stream values of many entities into one event and unpacks them again. The writer sorts
 * entries by id and stores each id as its rise over the previous one; the reader adds the rises
 * back up. The reader's constructor walks the whole body once, so an error is known before the
 * first entity is handed out.
 */
#include <algorithm>
#include <limits>

#include "relay/wire/wire.h"

namespace arena::wire {

void GatheredStreams::add(int32_t id, std::span<const uint8_t> v) {
  // An offset, not a pointer: values_ may move as it grows.
  entries_.push_back(Entry{id, static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(v.size())});
  values_.insert(values_.end(), v.begin(), v.end());
}

void GatheredStreams::write(FrameWriter& w) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  w.begin(static_cast<uint8_t>(ServerEvent::StreamStates));
  ByteWriter out(w.body());
  int64_t previous = -1;
  for (const Entry& e : entries_) {
    // Ids 3, 7, 7 are written as rises 4 and 4, and the second 7 is dropped. The sort is not
    // stable, so which 7 survives is unspecified.
    if (e.id <= previous) continue;  // not a network id, or twice: the reader would refuse the event
    out.varint(static_cast<uint64_t>(e.id - previous));
    out.sized(std::span<const uint8_t>(values_).subspan(e.at, e.size));
    previous = e.id;
  }
  w.end();
}

void GatheredStreams::clear() {
  entries_.clear();
  values_.clear();
}

StreamStatesReader::StreamStatesReader(std::span<const uint8_t> body) : body_(body) {
  int32_t id = 0;
  std::span<const uint8_t> v;
  while (next(&id, &v)) {}
  // Rewinds for the caller's own pass; after a failed check error_ stays set and next() keeps
  // returning false.
  at_ = 0;
  previous_ = -1;
}

bool StreamStatesReader::next(int32_t* id, std::span<const uint8_t>* values) {
  if (error_ || at_ == body_.size()) return false;
  ByteReader r(body_.subspan(at_));
  const uint64_t step = r.varint();
  const auto v = r.sized();
  if (!r.ok()) {
    error_ = "an entity cut short or past the end";
    return false;
  }
  const int64_t next_id = previous_ + static_cast<int64_t>(step);
  if (step == 0 || next_id > std::numeric_limits<int32_t>::max()) {
    error_ = "ids not rising";
    return false;
  }
  at_ += r.at();
  previous_ = next_id;
  *id = static_cast<int32_t>(next_id);
  *values = v;
  return true;
}

}  // namespace arena::wire

#include <algorithm>
#include <limits>

#include "relay/wire/wire.h"

namespace arena::wire {

namespace {

void put_varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// One LEB128 number of at most 5 bytes (32 bits) from `in` at `*at`; false past the end or when longer.
bool get_varint(std::span<const uint8_t> in, size_t* at, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (*at >= in.size()) return false;
    const uint8_t b = in[(*at)++];
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return *v <= std::numeric_limits<uint32_t>::max();
  }
  return false;
}

}  // namespace

void GatheredStreams::add(int32_t id, std::span<const uint8_t> v) {
  entries_.push_back(Entry{id, static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(v.size())});
  values_.insert(values_.end(), v.begin(), v.end());
}

void GatheredStreams::write(FrameWriter& w) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  heads_.clear();
  sorted_.clear();
  int64_t previous = -1;
  for (const Entry& e : entries_) {
    if (e.id <= previous) continue;  // not a network id, or twice: the reader would refuse the event
    put_varint(heads_, static_cast<uint64_t>(e.id - previous));
    put_varint(heads_, e.size);
    sorted_.insert(sorted_.end(), values_.begin() + e.at, values_.begin() + e.at + e.size);
    previous = e.id;
  }
  auto heads = w.fb().CreateVector(heads_);
  auto values = w.fb().CreateVector(sorted_);
  w.add_event(ServerEvent::StreamStates, CreateStreamStates(w.fb(), heads, values).Union());
}

void GatheredStreams::clear() {
  entries_.clear();
  values_.clear();
}

StreamStatesReader::StreamStatesReader(const StreamStates& s)
    : heads_(bytes_of(s.heads())), values_(bytes_of(s.values())) {
  int32_t id = 0;
  std::span<const uint8_t> v;
  while (next(&id, &v)) {}
  if (!error_ && values_at_ != values_.size()) error_ = "values past the last entity";
  at_ = 0;
  values_at_ = 0;
  previous_ = -1;
}

bool StreamStatesReader::next(int32_t* id, std::span<const uint8_t>* values) {
  if (error_ || at_ == heads_.size()) return false;
  uint64_t step = 0, size = 0;
  if (!get_varint(heads_, &at_, &step) || !get_varint(heads_, &at_, &size)) {
    error_ = "an entity's head cut short or too long";
    return false;
  }
  const int64_t next_id = previous_ + static_cast<int64_t>(step);
  if (step == 0 || next_id > std::numeric_limits<int32_t>::max()) {
    error_ = "ids not rising";
    return false;
  }
  if (size > values_.size() - values_at_) {
    error_ = "an entity's values past the end";
    return false;
  }
  previous_ = next_id;
  *id = static_cast<int32_t>(next_id);
  *values = values_.subspan(values_at_, size);
  values_at_ += size;
  return true;
}

}  // namespace arena::wire

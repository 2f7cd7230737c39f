#include "relay/wire/wire.h"

namespace arena::wire {

void GatheredStreams::add(int32_t id, std::span<const uint8_t> v) {
  ids_.push_back(id);
  values_.insert(values_.end(), v.begin(), v.end());
  ends_.push_back(static_cast<uint32_t>(values_.size()));
}

void GatheredStreams::write(FrameWriter& w) const {
  auto ids = w.fb().CreateVector(ids_);
  auto ends = w.fb().CreateVector(ends_);
  auto values = w.fb().CreateVector(values_);
  w.add_event(ServerEvent::StreamStates, CreateStreamStates(w.fb(), ids, ends, values).Union());
}

void GatheredStreams::clear() {
  ids_.clear();
  ends_.clear();
  values_.clear();
}

const char* check_stream_states(const StreamStates& s) {
  const size_t ids = s.ids() ? s.ids()->size() : 0;
  const size_t ends = s.ends() ? s.ends()->size() : 0;
  const size_t bytes = s.values() ? s.values()->size() : 0;
  if (ids != ends) return "ids and ends differ in count";
  uint32_t at = 0;
  for (size_t i = 0; i < ends; ++i) {
    const uint32_t end = s.ends()->Get(static_cast<flatbuffers::uoffset_t>(i));
    if (end < at) return "ends decrease";
    if (end > bytes) return "an end past the values";
    at = end;
  }
  if (at != bytes) return "values past the last end";
  return nullptr;
}

}  // namespace arena::wire

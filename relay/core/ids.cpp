#include "relay/core/ids.h"

#include <limits>

namespace arena::relay {

IdSpace::IdSpace(int32_t block, Millis reuse_delay)
    : block_(block > 0 ? block : 1),
      reuse_delay_(reuse_delay),
      // Block i is [1 + i * block, 1 + (i + 1) * block); its end must stay a positive int32.
      blocks_(static_cast<uint32_t>((std::numeric_limits<int32_t>::max() - 1) / block_)) {}

std::optional<int32_t> IdSpace::grant(TimePoint now, uint64_t seq, const LiveCreatedIn& live_created_in) {
  auto take = [&](uint32_t index) {
    held_[index] = Held{1, seq};
    return static_cast<int32_t>(1 + static_cast<int64_t>(index) * block_);
  };
  // The oldest block that has waited long enough and that no live entity may name.
  for (auto it = waiting_.begin(); it != waiting_.end() && now - it->since >= reuse_delay_; ++it) {
    if (live_created_in(it->granted_seq, it->released_seq)) continue;
    const uint32_t index = it->index;
    waiting_.erase(it);
    return take(index);
  }
  if (fresh_ < blocks_) return take(fresh_++);
  return std::nullopt;
}

void IdSpace::hold(int32_t id) {
  auto it = held_.find(index_of(id));
  if (it != held_.end()) ++it->second.holders;
}

void IdSpace::release(int32_t id, TimePoint now, uint64_t seq) {
  auto it = held_.find(index_of(id));
  if (it == held_.end() || --it->second.holders > 0) return;
  waiting_.push_back(Waiting{it->first, it->second.granted_seq, seq, now});
  held_.erase(it);
}

}  // namespace arena::relay

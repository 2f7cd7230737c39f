#include "relay/server/request_rate.h"

#include <algorithm>

namespace arena::relay {

namespace {
// Below this many addresses nothing is forgotten: a sweep would cost more than it frees.
constexpr size_t kFirstSweep = 1024;
}  // namespace

RequestRate::RequestRate(double per_second, double burst)
    : per_second_(per_second), burst_(burst), prune_at_(kFirstSweep) {}

bool RequestRate::idle(const Bucket& b, Clock::time_point now) const {
  const bool full = b.allowance.at(per_second_, burst_, now) >= burst_;
  return full && (!b.logged || now - b.logged_at >= kLogEvery);
}

void RequestRate::forget_idle(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& entry) { return idle(entry.second, now); });
  // The next sweep once the held addresses have doubled: each costs O(1) per address admitted.
  prune_at_ = std::max(kFirstSweep, buckets_.size() * 2);
}

RequestRate::Verdict RequestRate::admit(const std::string& address, Clock::time_point now) {
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= prune_at_) forget_idle(now);
    it = buckets_.emplace(address, Bucket{TokenBucket{burst_, now}, {}, false, 0}).first;
  }
  Bucket& b = it->second;
  Verdict v;
  if (b.allowance.take(1, per_second_, burst_, now)) return v;
  v.allowed = false;
  if (!b.logged || now - b.logged_at >= kLogEvery) {
    v.log = true;
    v.suppressed = b.unlogged;
    b.logged = true;
    b.logged_at = now;
    b.unlogged = 0;
  } else {
    ++b.unlogged;
  }
  return v;
}

}  // namespace arena::relay

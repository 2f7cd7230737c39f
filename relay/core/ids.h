// A room's network ids, granted to its players in blocks and given back to the
// room once nothing in it can still name them, so a room in use never runs out.
//
// A block is held while a player may still create with it (its current block
// or the one granted ahead) and while a live entity carries one of its ids.
// Once nothing holds it, it is granted again only after `reuse_delay` (what a
// client sent before it heard of a destroy has long arrived by then) and only
// when no live entity created while the block was in use is left: such an
// entity's instantiation data may name the block's ids.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

#include "relay/core/config.h"

namespace arena::relay {

class IdSpace {
 public:
  // Whether a live entity of the room was created with a sequence in [from, to).
  using LiveCreatedIn = std::function<bool(uint64_t from, uint64_t to)>;

  IdSpace(int32_t block, Millis reuse_delay);

  // The first id of a block granted now, held once for the player it goes to;
  // nothing when every block is held. `seq` is the room's next creation sequence.
  std::optional<int32_t> grant(TimePoint now, uint64_t seq, const LiveCreatedIn& live_created_in);
  // One more holder of the block of `id` (an entity created with it).
  void hold(int32_t id);
  // One holder fewer; a block nobody holds waits for its reuse.
  void release(int32_t id, TimePoint now, uint64_t seq);

  int32_t block() const { return block_; }
  size_t blocks_in_use() const { return held_.size(); }

 private:
  struct Held {
    uint32_t holders = 0;
    uint64_t granted_seq = 0;
  };
  struct Waiting {
    uint32_t index = 0;
    uint64_t granted_seq = 0, released_seq = 0;
    TimePoint since{};
  };
  uint32_t index_of(int32_t id) const { return static_cast<uint32_t>((id - 1) / block_); }

  int32_t block_;
  Millis reuse_delay_;
  uint32_t blocks_;     // blocks that fit in the positive 32-bit ids
  uint32_t fresh_ = 0;  // blocks [0, fresh_) have been granted at least once
  std::unordered_map<uint32_t, Held> held_;
  std::deque<Waiting> waiting_;  // in release order
};

}  // namespace arena::relay

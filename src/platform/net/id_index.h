// Network id -> pointer, in one flat array: open addressing with linear probing, the id itself as
// the hash. The relay hands out ids from a rising counter, so the entities of one player sit in
// neighbouring cells and a lookup reads one cache line where a node-based map chases several
// pointers. It does not own what it points to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/records.h"

namespace plat::net {

template <class T>
class IdIndex {
 public:
  // nullptr when the id is not in the index.
  T* find(NetId id) const {
    if (cells_.empty()) return nullptr;
    for (size_t i = slot_of(id);; i = (i + 1) & mask_) {
      const Cell& c = cells_[i];
      if (!c.p) return nullptr;
      if (c.id == id) return c.p;
    }
  }

  // Adds the id, or points it elsewhere when it is there already. `p` is not null.
  void put(NetId id, T* p) {
    if ((size_ + 1) * 2 > cells_.size()) grow();
    for (size_t i = slot_of(id);; i = (i + 1) & mask_) {
      Cell& c = cells_[i];
      if (!c.p) {
        c = Cell{id, p};
        ++size_;
        return;
      }
      if (c.id == id) {
        c.p = p;
        return;
      }
    }
  }

  // Removes the id (nothing when absent); the cells after it close the gap.
  void erase(NetId id) {
    if (cells_.empty()) return;
    size_t i = slot_of(id);
    for (;; i = (i + 1) & mask_) {
      if (!cells_[i].p) return;
      if (cells_[i].id == id) break;
    }
    // Backward shift: move up every later cell of the run that may sit in the freed one.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      Cell& c = cells_[j];
      if (!c.p) break;
      const size_t home = slot_of(c.id);
      // c may move to i when its home is not within (i, j] (cyclically).
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      cells_[i] = c;
      i = j;
    }
    cells_[i] = Cell{};
    --size_;
  }

  void clear() {
    cells_.clear();
    mask_ = 0;
    size_ = 0;
  }
  // f(id, pointer) for every entry, in no particular order; f must not change the index.
  template <class F>
  void for_each(F&& f) const {
    for (const Cell& c : cells_)
      if (c.p) f(c.id, c.p);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Cell {
    NetId id = kNoId;
    T* p = nullptr;  // nullptr: free
  };

  size_t slot_of(NetId id) const { return static_cast<size_t>(static_cast<uint32_t>(id)) & mask_; }

  void grow() {
    std::vector<Cell> old = std::move(cells_);
    cells_.assign(old.empty() ? 64 : old.size() * 2, Cell{});
    mask_ = cells_.size() - 1;
    size_ = 0;
    for (const Cell& c : old)
      if (c.p) put(c.id, c.p);
  }

  std::vector<Cell> cells_;  // a power of two long, at most half full
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace plat::net

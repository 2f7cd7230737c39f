// Internal to the engine: the contacts touching now, each with its place in a dense list, found by
// its Box2D address in a probe or two.
//
// Box2D reports a contact's end with nothing but its address (a b2Contact of 2.4 carries no user
// data of its own). The live contacts sit in a dense array the step walks in order for its
// persist events; beside it, an open-addressing table (linear probing, deletion by shifting back,
// so no tombstones pile up) maps each address to its index, and a removal moves the last entry into
// the freed place. Ends thus cost the same whether a few or thousands of contacts are live.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

template <class Key, class Value>
class LiveContacts {
 public:
  struct Entry {
    const Key* key;
    Value value;
  };

  // Adds a contact; a key already there is not looked for (Box2D begins a contact once).
  void add(const Key* key, const Value& v) {
    if ((dense_.size() + 1) * 2 > slots_.size()) grow();
    slots_[free_slot(key)] = static_cast<std::uint32_t>(dense_.size());
    dense_.push_back({key, v});
  }

  // Removes the contact of that address; false when it is not live (it began and ended within a
  // step whose events were already gathered, or it never began).
  bool remove(const Key* key) {
    if (slots_.empty()) return false;
    const size_t s = slot_of(key);
    if (s == kNone) return false;
    const std::uint32_t at = slots_[s];
    erase_slot(s);
    const std::uint32_t last = static_cast<std::uint32_t>(dense_.size() - 1);
    if (at != last) {
      dense_[at] = dense_[last];
      slots_[slot_of(dense_[at].key)] = at;
    }
    dense_.pop_back();
    return true;
  }

  const Value* find(const Key* key) const {
    if (slots_.empty()) return nullptr;
    const size_t s = slot_of(key);
    return s == kNone ? nullptr : &dense_[slots_[s]].value;
  }

  size_t size() const { return dense_.size(); }
  // In no particular order, densely.
  std::vector<Entry>& entries() { return dense_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t home(const Key* key) const {
    const auto p = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<size_t>((p >> 4) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  size_t next(size_t s) const { return (s + 1) & (slots_.size() - 1); }

  size_t slot_of(const Key* key) const {
    for (size_t s = home(key);; s = next(s)) {
      if (slots_[s] == kEmpty) return kNone;
      if (dense_[slots_[s]].key == key) return s;
    }
  }
  size_t free_slot(const Key* key) const {
    size_t s = home(key);
    while (slots_[s] != kEmpty) s = next(s);
    return s;
  }
  // Empties slot s and moves back the entries of its run that would no longer be found past it.
  void erase_slot(size_t s) {
    size_t hole = s;
    for (size_t j = next(s); slots_[j] != kEmpty; j = next(j)) {
      const size_t h = home(dense_[slots_[j]].key);
      // j's entry stays when its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = kEmpty;
  }
  void grow() {
    const size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    shift_ = 64;
    for (size_t m = n; m > 1; m >>= 1) --shift_;
    slots_.assign(n, kEmpty);
    for (size_t i = 0; i < dense_.size(); ++i) slots_[free_slot(dense_[i].key)] = static_cast<std::uint32_t>(i);
  }

  std::vector<Entry> dense_;
  std::vector<std::uint32_t> slots_;  // indices into dense_, or kEmpty; a power of two long
  int shift_ = 58;
};

}  // namespace plat

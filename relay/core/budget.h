// The relay's byte budgets: what one client's traffic may cost everyone else.
//
// Two kinds of cost are charged to the client that causes them, before anything
// is sent or kept:
//   Outbound      the bytes an operation's echo adds to the frames of the sender
//                 and of each other member (its fan-out): FlatBuffers lets one
//                 table be referenced many times in a frame, so the echo can be
//                 far larger than the inbound message
//   Account       room state a player, a room's pool of room entities, or an
//                 address holds: creation records, latest stream states and
//                 player properties, counted as a late joiner's snapshot costs
//   AddressCharge the share of one holder (an entity, a player's properties) in
//                 its address's account, given back when the holder goes
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "relay/wire/ops.h"

namespace arena::relay {

// Bytes the relay's events about one operation add to the frames it sends,
// an upper bound: to the sender, and to every other member of its room.
struct Outbound {
  size_t self = 0;
  size_t each = 0;
  int32_t id = -1;  // the entity the operation names, for its refusal
};
Outbound outbound_of(const wire::ops::Any& op);

// Snapshot bytes of one live entity (its Created and StreamState events).
size_t entity_bytes(std::string_view path, size_t data_bytes, size_t state_bytes);
// Snapshot bytes of one player's entry (its PlayerInfo without properties).
size_t player_bytes(std::string_view nickname);
// Snapshot bytes of one player property.
size_t property_bytes(std::string_view key, size_t value_bytes);

// Room-state bytes held against one address.
struct Account {
  size_t used = 0;
  bool fits(size_t grow, size_t limit) const { return used + grow <= limit; }
};

// One holder's bytes in an address's account; given back when it is destroyed.
class AddressCharge {
 public:
  AddressCharge() = default;
  explicit AddressCharge(std::shared_ptr<Account> account) : account_(std::move(account)) {}
  AddressCharge(AddressCharge&& other) noexcept;
  AddressCharge& operator=(AddressCharge&& other) noexcept;
  AddressCharge(const AddressCharge&) = delete;
  AddressCharge& operator=(const AddressCharge&) = delete;
  ~AddressCharge() { release(); }

  // Whether `grow` more bytes fit the address's limit (always, without an account).
  bool fits(size_t grow, size_t limit) const { return !account_ || account_->fits(grow, limit); }
  // Sets this holder's bytes, adjusting the account.
  void set(size_t bytes);
  size_t bytes() const { return bytes_; }

 private:
  void release();
  std::shared_ptr<Account> account_;
  size_t bytes_ = 0;
};

}  // namespace arena::relay

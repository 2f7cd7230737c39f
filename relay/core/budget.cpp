#include "relay/core/budget.h"

#include <utility>

namespace arena::relay {

namespace {

using wire::ClientOp;

// What one event is charged beyond its strings and payloads. The compact encoding spends a few
// bytes on an event's kind, size, ids and numbers; these bounds are higher (the budgets in bytes were
// set against them), so an allowance never lets through more than it says.
constexpr size_t kEvent = 64;
// Created carries an entity: a path, a position, a rotation and four small numbers.
constexpr size_t kCreatedEvent = 2 * kEvent;
constexpr size_t kStateEvent = kEvent;
constexpr size_t kPlayerEntry = kEvent;
constexpr size_t kPropertyEntry = 32;

struct OutboundOf {
  Outbound operator()(const wire::ops::Send& s) const {
    const size_t n = kEvent + s.name.size() + s.args.size();
    return {s.target == wire::SendTarget::AllViaServer ? n : kEvent, n, s.id};
  }
  Outbound operator()(const wire::ops::Stream& s) const { return {kEvent, kStateEvent + s.values.size(), s.id}; }
  Outbound operator()(const wire::ops::Create& c) const {
    return {kEvent, kCreatedEvent + c.path.size() + c.data.size(), c.id};
  }
  Outbound operator()(const wire::ops::SetProperties& p) const {
    size_t n = kEvent;
    for (const auto e : p.props) n += property_bytes(e.key, e.value.size());
    return {kEvent, n, -1};
  }
  Outbound operator()(const wire::ops::LoadScene& l) const { return {kEvent, kEvent + l.name.size(), -1}; }
  Outbound operator()(const wire::ops::Destroy& d) const { return {kEvent, kEvent, d.id}; }
  Outbound operator()(const wire::ops::Transfer& t) const { return {kEvent, kEvent, t.id}; }
  // A joiner's snapshot is under a budget of its own; the others hear of it in one small event.
  Outbound operator()(const wire::ops::JoinRoom&) const { return {kEvent, kEvent, -1}; }
  Outbound operator()(const wire::ops::LeaveRoom&) const { return {kEvent, kEvent, -1}; }
  Outbound operator()(const wire::ops::DestroyCreated&) const { return {kEvent, kEvent, -1}; }
  Outbound operator()(const wire::ops::SetMaster&) const { return {kEvent, kEvent, -1}; }
  // The rest answer the sender alone (a pong, ids, a refusal), whatever the others cost it.
  template <class Op>
  Outbound operator()(const Op&) const {
    return {kEvent, 0, -1};
  }
};

}  // namespace

Outbound outbound_of(const wire::ops::Any& op) { return std::visit(OutboundOf{}, op); }

size_t entity_bytes(std::string_view path, size_t data_bytes, size_t state_bytes) {
  return kCreatedEvent + path.size() + data_bytes + (state_bytes ? kStateEvent + state_bytes : 0);
}

size_t player_bytes(std::string_view nickname) { return kPlayerEntry + nickname.size(); }

size_t property_bytes(std::string_view key, size_t value_bytes) { return kPropertyEntry + key.size() + value_bytes; }

AddressCharge::AddressCharge(AddressCharge&& other) noexcept
    : account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0)) {}

AddressCharge& AddressCharge::operator=(AddressCharge&& other) noexcept {
  if (this != &other) {
    release();
    account_ = std::move(other.account_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void AddressCharge::set(size_t bytes) {
  if (account_) account_->used = account_->used - bytes_ + bytes;
  bytes_ = bytes;
}

void AddressCharge::release() {
  set(0);
  account_.reset();
}

}  // namespace arena::relay

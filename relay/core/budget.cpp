#include "relay/core/budget.h"

#include <utility>

namespace arena::relay {

namespace {

using wire::ClientOp;

// What one event costs in a frame beyond its strings and payloads: its slot in
// the frame's union vectors, its table and vtable, length prefixes, terminating
// zeros and alignment padding (bytes, rounded up).
constexpr size_t kEvent = 64;
// Created carries an Entity table inside its own, with a position and four scalars.
constexpr size_t kCreatedEvent = 2 * kEvent;
constexpr size_t kStateEvent = kEvent;
constexpr size_t kPlayerEntry = kEvent;
constexpr size_t kPropertyEntry = 32;

size_t size_of(const flatbuffers::String* s) { return s ? s->size() : 0; }
size_t size_of(const flatbuffers::Vector<uint8_t>* v) { return v ? v->size() : 0; }

}  // namespace

Outbound outbound_of(ClientOp type, const void* op) {
  switch (type) {
    case ClientOp::Send: {
      const auto* s = static_cast<const wire::Send*>(op);
      const size_t n = kEvent + size_of(s->name()) + size_of(s->args());
      return {s->target() == wire::SendTarget::AllViaServer ? n : kEvent, n, s->id()};
    }
    case ClientOp::Stream: {
      const auto* s = static_cast<const wire::Stream*>(op);
      return {kEvent, kStateEvent + size_of(s->values()), s->id()};
    }
    case ClientOp::Create: {
      const auto* c = static_cast<const wire::Create*>(op);
      return {kEvent, kCreatedEvent + size_of(c->path()) + size_of(c->data()), c->id()};
    }
    case ClientOp::SetProperties: {
      // Every entry is echoed as sent, the same table as often as it is referenced.
      const auto* p = static_cast<const wire::SetProperties*>(op);
      size_t n = kEvent;
      if (p->props())
        for (const auto* e : *p->props())
          n += e ? property_bytes(wire::text_of(e->key()), size_of(e->value())) : kPropertyEntry;
      return {kEvent, n, -1};
    }
    case ClientOp::LoadScene: {
      const auto* l = static_cast<const wire::LoadScene*>(op);
      return {kEvent, kEvent + size_of(l->name()), -1};
    }
    case ClientOp::Destroy: return {kEvent, kEvent, static_cast<const wire::Destroy*>(op)->id()};
    case ClientOp::Transfer: return {kEvent, kEvent, static_cast<const wire::Transfer*>(op)->id()};
    // A joiner's snapshot is under a budget of its own; the others hear of it in one small event.
    case ClientOp::JoinRoom:
    case ClientOp::LeaveRoom:
    case ClientOp::DestroyCreated:
    case ClientOp::SetMaster: return {kEvent, kEvent, -1};
    // The rest answer the sender alone (a pong, ids, a refusal), whatever the others cost it.
    default: return {kEvent, 0, -1};
  }
}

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

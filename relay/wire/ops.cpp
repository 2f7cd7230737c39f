// Reading a client's ops: each kind by its `fields` (relay/wire/ops.h), every byte used.
#include "relay/wire/ops.h"

#include <array>

namespace arena::wire::ops {

namespace {

template <class View>
const char* read_as(Payload body, Any* out) {
  // Filled locally and assigned only once the read succeeds, so a refused body leaves `out` as it
  // was.
  View view;
  if (const char* why = events::read(body, &view)) return why;
  *out = view;
  return nullptr;
}

using Reader = const char* (*)(Payload, Any*);

template <size_t... I>
constexpr std::array<Reader, sizeof...(I)> readers(std::index_sequence<I...>) {
  // One reader per alternative of Any, in the variant's order, so slot 0 reads kind 1.
  return {&read_as<std::variant_alternative_t<I, Any>>...};
}
constexpr auto kReaders = readers(std::make_index_sequence<std::variant_size_v<Any>>());

// These two checks pin only the ends of the list. Swapping two ops in the middle of Any still
// compiles, and their bodies would then be read as each other's kind.
static_assert(std::variant_alternative_t<0, Any>::kOp == ClientOp::Hello);
static_assert(static_cast<size_t>(ClientOp::MAX) == std::variant_size_v<Any>);

}  // namespace

const char* read(ClientOp kind, Payload body, Any* out) {
  const size_t k = static_cast<size_t>(kind);
  // Kind 0 has no slot, and k - 1 would wrap around; with the 17 ops of Any, kinds 1 to 17 pass.
  if (k == 0 || k > kReaders.size()) return "an unknown operation";
  return kReaders[k - 1](body, out);
}

Refusal OpsReader::read(std::span<const uint8_t> message) {
  ops_.clear();
  why_ = nullptr;
  const Refusal r = reader_.read(message);
  if (r != Refusal::None) {
    why_ = "frame failed verification";
    return r;
  }
  ops_.resize(reader_.items().size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Item& item = reader_.items()[i];
    if (const char* why = ops::read(static_cast<ClientOp>(item.kind), item.body, &ops_[i])) {
      why_ = why;
      // Ops before the bad one are already read here; dropping them keeps a caller from applying
      // half a frame.
      ops_.clear();
      return Refusal::Malformed;
    }
  }
  return Refusal::None;
}

}  // namespace arena::wire::ops

#include "relay/wire/wire.h"

#include <cstring>

namespace arena::wire {

const char* refusal_name(Refusal r) {
  const char* name = EnumNameRefusal(r);
  return (name && *name) ? name : "Unknown";
}

Bytes FrameWriter::finish(Side side) {
  auto types = fb_.CreateVector(types_);
  auto values = fb_.CreateVector(values_);
  FrameBuilder frame(fb_);
  frame.add_protocol(kProtocol);
  if (side == Side::Client) {
    frame.add_ops_type(flatbuffers::Offset<flatbuffers::Vector<ClientOp>>(types.o));
    frame.add_ops(values);
  } else {
    frame.add_events_type(flatbuffers::Offset<flatbuffers::Vector<ServerEvent>>(types.o));
    frame.add_events(values);
  }
  fb_.FinishSizePrefixed(frame.Finish(), FrameIdentifier());
  Bytes out(fb_.GetBufferPointer(), fb_.GetBufferPointer() + fb_.GetSize());
  reset();
  return out;
}

void FrameWriter::reset() {
  fb_.Clear();
  types_.clear();
  values_.clear();
}

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// Root offset and file identifier: the least a frame can hold.
constexpr size_t kMinFrame = sizeof(uint32_t) + flatbuffers::kFileIdentifierLength;

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

Refusal MessageReader::read(std::span<const uint8_t> message) {
  frames_.clear();
  if (message.size() < kPrefix + kMinFrame || message.size() > limits_.max_message_bytes) return Refusal::Malformed;
  if (reinterpret_cast<uintptr_t>(message.data()) % alignof(uint64_t) == 0)
    return read_aligned(message.data(), message.size());
  scratch_.resize((message.size() + 7) / 8);
  std::memcpy(scratch_.data(), message.data(), message.size());
  return read_aligned(reinterpret_cast<const uint8_t*>(scratch_.data()), message.size());
}

Refusal MessageReader::read_aligned(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    if (size - at < kPrefix + kMinFrame || frames_.size() >= limits_.max_frames_per_message) break;
    const size_t body = read_le32(data + at);
    // Frames keep 4-byte alignment for the next one: the builder pads every frame so.
    if (body < kMinFrame || body > size - at - kPrefix || body % 4 != 0) break;
    const uint8_t* start = data + at;
    if (!flatbuffers::BufferHasIdentifier(start, FrameIdentifier(), true)) break;
    flatbuffers::Verifier::Options opts;
    opts.max_depth = 16;
    opts.max_tables = static_cast<flatbuffers::uoffset_t>(body / 4 + 1);
    flatbuffers::Verifier verifier(start, body + kPrefix, opts);
    if (!verifier.VerifySizePrefixedBuffer<Frame>(FrameIdentifier())) break;
    const Frame* frame = flatbuffers::GetSizePrefixedRoot<Frame>(start);
    if (frame->protocol() != kProtocol) {
      frames_.clear();
      return Refusal::ProtocolMismatch;
    }
    const bool from_client = from_ == Side::Client;
    const size_t ops = frame->ops_type() ? frame->ops_type()->size() : 0;
    const size_t events = frame->events_type() ? frame->events_type()->size() : 0;
    const size_t mine = from_client ? ops : events;
    const size_t other_side = from_client ? events : ops;
    if (other_side != 0 || mine > limits_.max_items_per_frame) break;
    frames_.push_back(frame);
    at += kPrefix + body;
  }
  if (at != size) {
    frames_.clear();
    return Refusal::Malformed;
  }
  return Refusal::None;
}

AlignedCopy::AlignedCopy(std::span<const uint8_t> b) : words_((b.size() + 7) / 8), size_(b.size()) {
  if (!b.empty()) std::memcpy(words_.data(), b.data(), b.size());
}

}  // namespace arena::wire

/*
 * Builds frames from items and splits received frames back into them. A writer collects one item's
 * body between begin and end, then appends kind, size and body to the items; finishing hands these
 * over and empties the writer for reuse. The reader checks the header before it walks the items,
 * and its items point into the message instead of copying it.
 */
#include "relay/wire/wire.h"

#include <cstring>

namespace arena::wire {

const char* refusal_name(Refusal r) {
  const char* name = EnumNameRefusal(r);
  return (name && *name) ? name : "Unknown";
}

void FrameWriter::begin(uint8_t kind) {
  kind_ = kind;
  body_.clear();
}

void FrameWriter::end() {
  // The body is kept apart until now because its size has to be written in front of it.
  ByteWriter w(items_);
  w.varint(kind_);
  w.sized(body_);
  ++count_;
}

Bytes FrameWriter::finish(Side side) {
  Bytes out = frame_of(side, items_);
  reset();
  return out;
}

Bytes FrameWriter::finish_chunk() {
  Bytes out;
  out.swap(items_);
  // The swap gave the buffer away, so the same capacity is reserved again and a next chunk of
  // similar size need not regrow it.
  items_.reserve(out.capacity());
  reset();
  return out;
}

void FrameWriter::reset() {
  items_.clear();
  count_ = 0;
}

Bytes frame_of(Side side, std::span<const uint8_t> items) {
  const auto header = frame_header(side);
  Bytes out(header.size() + items.size());
  std::memcpy(out.data(), header.data(), header.size());
  if (!items.empty()) std::memcpy(out.data() + header.size(), items.data(), items.size());
  return out;
}

namespace {

// Frames of protocols 1 to 3: a little-endian size prefix, the root's offset, then "ARN1".
bool is_flatbuffers_frame(std::span<const uint8_t> m) {
  // The mark fills bytes 8 to 11, hence at least 12 bytes.
  return m.size() >= 12 && std::memcmp(m.data() + 8, "ARN1", 4) == 0;
}

}  // namespace

Refusal MessageReader::read(std::span<const uint8_t> message) {
  items_.clear();
  // The size test comes first, so the header bytes indexed here and below exist.
  if (message.size() < kHeaderBytes || message.size() > limits_.max_message_bytes || message[0] != 'A' ||
      message[1] != 'R')
    return is_flatbuffers_frame(message) ? Refusal::ProtocolMismatch : Refusal::Malformed;
  if (message[2] != kProtocol) return Refusal::ProtocolMismatch;
  const auto header = frame_header(from_);
  if (message[3] != header[3]) return Refusal::Malformed;  // the other side's frame
  const uint8_t last_kind = from_ == Side::Client ? static_cast<uint8_t>(ClientOp::MAX)
                                                  : static_cast<uint8_t>(ServerEvent::MAX);
  ByteReader r(message.subspan(kHeaderBytes));
  while (!r.at_end()) {
    const uint64_t kind = r.varint(last_kind);
    const auto body = r.sized();
    // Items already split are dropped too. With max_items at 1024, the 1025th item refuses the
    // frame; a bare header is accepted with no items.
    if (!r.ok() || kind == 0 || items_.size() >= limits_.max_items) {
      items_.clear();
      return Refusal::Malformed;
    }
    items_.push_back(Item{static_cast<uint8_t>(kind), body});
  }
  return Refusal::None;
}

// Whole 64-bit words give the copy 8-byte alignment; 13 bytes take 2 words, and size_ keeps the
// 13.
AlignedCopy::AlignedCopy(std::span<const uint8_t> b) : words_((b.size() + 7) / 8), size_(b.size()) {
  if (!b.empty()) std::memcpy(words_.data(), b.data(), b.size());
}

}  // namespace arena::wire

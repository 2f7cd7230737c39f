// The relay protocol's framing, shared by the relay and its clients.
//
//   Bytes, SharedBytes     owned frame bytes; relay frames are shared by every recipient
//   FrameWriter            builds one size-prefixed Frame (ops or events)
//   MessageReader          the one reader of untrusted WebSocket messages: splits and verifies frames
//   GatheredStreams        gathers the latest stream values of several entities into one event
//   StreamStatesReader     checks such an event whole, then hands out its entities
//   check_value_list/...   verification of the FlexBuffers payloads inside a verified frame,
//                          finite floats and a bounded cost included
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "relay/protocol/frames_generated.h"

namespace arena::wire {

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

inline constexpr uint16_t kProtocol = static_cast<uint16_t>(Protocol::Current);

// Which side wrote a frame: clients write ops, the relay writes events.
enum class Side { Client, Relay };

const char* refusal_name(Refusal r);

// Bytes of an optional [ubyte] field (empty when absent).
inline std::span<const uint8_t> bytes_of(const flatbuffers::Vector<uint8_t>* v) {
  return v ? std::span<const uint8_t>(v->data(), v->size()) : std::span<const uint8_t>();
}
// Text of an optional string field (empty when absent); may contain U+0000.
inline std::string_view text_of(const flatbuffers::String* s) {
  return s ? std::string_view(s->data(), s->size()) : std::string_view();
}

// Builds one frame. Add ops (client side) or events (relay side) through
// `fb()` and `add_*`, then `finish()`; the writer is reusable after finish.
class FrameWriter {
 public:
  explicit FrameWriter(size_t initial_bytes = 1024) : fb_(initial_bytes) {}

  flatbuffers::FlatBufferBuilder& fb() { return fb_; }
  bool empty() const { return types_.empty(); }
  size_t count() const { return types_.size(); }

  void add_op(ClientOp type, flatbuffers::Offset<void> op) {
    types_.push_back(static_cast<uint8_t>(type));
    values_.push_back(op);
  }
  void add_event(ServerEvent type, flatbuffers::Offset<void> ev) {
    types_.push_back(static_cast<uint8_t>(type));
    values_.push_back(ev);
  }
  // Vector field from payload bytes (nullptr offset when empty, so the field is absent).
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> payload(std::span<const uint8_t> b) {
    if (b.empty()) return 0;
    return fb_.CreateVector(b.data(), b.size());
  }
  flatbuffers::Offset<flatbuffers::String> text(std::string_view s) { return fb_.CreateString(s.data(), s.size()); }

  // Finishes the frame as ops or events and returns its size-prefixed bytes.
  Bytes finish(Side side);
  SharedBytes finish_shared(Side side) { return std::make_shared<const Bytes>(finish(side)); }
  // Drops everything added since the last finish.
  void reset();

 private:
  flatbuffers::FlatBufferBuilder fb_;
  std::vector<uint8_t> types_;
  std::vector<flatbuffers::Offset<void>> values_;
};

// The stream values of several entities, gathered into one StreamStates event
// (relay/wire/stream_states.cpp). Each id at most once: the caller keeps the latest.
class GatheredStreams {
 public:
  void add(int32_t id, std::span<const uint8_t> values);
  bool empty() const { return entries_.empty(); }
  size_t count() const { return entries_.size(); }
  // Adds the event to `w` (entities by rising id); what was gathered stays until clear().
  void write(FrameWriter& w);
  void clear();

 private:
  struct Entry {
    int32_t id;
    uint32_t at, size;  // in values_
  };
  std::vector<Entry> entries_;
  Bytes values_;
  Bytes heads_, sorted_;  // write's output, kept for their room
};

// Reads a verified StreamStates event. The whole event is checked first:
// error() names what does not hold together (a head cut short, ids that do
// not rise, values past the end or left over), or is nullptr; only then does
// next() hand out the entities, each id with its value list.
class StreamStatesReader {
 public:
  explicit StreamStatesReader(const StreamStates& s);
  const char* error() const { return error_; }
  bool next(int32_t* id, std::span<const uint8_t>* values);

 private:
  std::span<const uint8_t> heads_, values_;
  size_t at_ = 0, values_at_ = 0;
  int64_t previous_ = -1;
  const char* error_ = nullptr;
};

struct ReaderLimits {
  size_t max_message_bytes = 64 * 1024;  // whole WebSocket message
  size_t max_items_per_frame = 1024;     // ops or events in one frame
  size_t max_frames_per_message = 4096;
};

// Reads WebSocket messages from the other side. Checks, cheapest first: size
// bounds, each frame's size prefix and identifier, the FlatBuffers verifier,
// protocol version and direction. Only when every frame of the message passes
// are the frames handed out, so a bad message changes nothing.
class MessageReader {
 public:
  MessageReader(Side from, ReaderLimits limits) : from_(from), limits_(limits) {}

  // Verifies `message`; on success `frames()` holds its frames, valid until the next read.
  Refusal read(std::span<const uint8_t> message);
  const std::vector<const Frame*>& frames() const { return frames_; }

 private:
  Refusal read_aligned(const uint8_t* data, size_t size);

  Side from_;
  ReaderLimits limits_;
  std::vector<uint64_t> scratch_;  // aligned copy of a misaligned message
  std::vector<const Frame*> frames_;
};

// Payload checks for fields of a verified frame (relay/wire/payload.cpp). They
// copy the payload into an aligned scratch buffer first, since FlexBuffers reads
// scalars in place. A payload is BadPayload unless it verifies, every float in
// it is finite as the 32-bit float clients read it into (no NaN, no infinity, no
// 64-bit float beyond FLT_MAX), and reading it visits at most one element per
// byte: references that share one sub-vector many times are refused, so no
// payload costs more to check than its size.
// A value list: empty, or a FlexBuffers vector of at most `max_bytes` bytes.
Refusal check_value_list(std::span<const uint8_t> payload, size_t max_bytes);
// A property value: one FlexBuffers value of at most `max_bytes` bytes (empty means delete).
Refusal check_value(std::span<const uint8_t> payload, size_t max_bytes);

// An aligned copy of payload bytes, for reading FlexBuffers in place.
class AlignedCopy {
 public:
  explicit AlignedCopy(std::span<const uint8_t> b);
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

}  // namespace arena::wire

namespace arena::wire::close_code {
// WebSocket close codes the relay uses, so that clients can name the cause.
inline constexpr uint16_t kNormal = 1000;
inline constexpr uint16_t kGoingAway = 1001;          // relay shutting down
inline constexpr uint16_t kPolicy = 1008;             // repeated malformed or flooding frames
inline constexpr uint16_t kTooBig = 1009;             // message over the relay's size limit
inline constexpr uint16_t kIdleTimeout = 4000;        // no traffic within the idle timeout
inline constexpr uint16_t kBackgroundTimeout = 4001;  // in the background longer than its timeout
inline constexpr uint16_t kSlowClient = 4002;         // send queue full: the client does not keep up
inline constexpr uint16_t kProtocolMismatch = 4003;   // speaks another protocol version
inline constexpr uint16_t kInvalidRegion = 4004;      // Hello named a region the relay does not serve
}  // namespace arena::wire::close_code

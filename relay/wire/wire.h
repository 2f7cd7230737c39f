// The relay protocol's framing, shared by the relay and its clients.
//
//   Bytes, SharedBytes     owned frame bytes; the relay's chunks of events are shared by every recipient
//   FrameWriter            writes items (ops or events) in the compact encoding: a client's whole
//                          frame, or the relay's chunk of events that a frame is later made of
//   frame_header           the 4 bytes a frame starts with; a frame is the header and its items
//   MessageReader          the one reader of untrusted WebSocket messages: checks the header and
//                          splits the frame into items, each kind with the bytes of its body
//   GatheredStreams        gathers the latest stream values of several entities into one event
//   StreamStatesReader     checks such an event whole, then hands out its entities
//   check_value_list/...   verification of the FlexBuffers payloads inside an item,
//                          finite floats and a bounded cost included
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "relay/protocol/frames_generated.h"
#include "relay/wire/codec.h"

namespace arena::wire {

using SharedBytes = std::shared_ptr<const Bytes>;

inline constexpr uint8_t kProtocol = static_cast<uint8_t>(Protocol::Current);

// Which side wrote a frame: clients write ops, the relay writes events.
enum class Side { Client, Relay };

const char* refusal_name(Refusal r);

inline constexpr size_t kHeaderBytes = 4;
// 'A', 'R', the protocol, and who wrote it: 'o' a client's ops, 'e' the relay's events.
inline std::array<uint8_t, kHeaderBytes> frame_header(Side side) {
  return {'A', 'R', kProtocol, static_cast<uint8_t>(side == Side::Client ? 'o' : 'e')};
}

// An item's kind: a client op or a relay event, by the side that writes it.
template <class View>
concept OpView = requires {
  View::kOp;
};
template <class View>
concept EventView = requires {
  View::kEvent;
};

// Writes items: each a kind, the size of its body and the body (the view's fields). A client
// finishes a whole frame; the relay finishes chunks of events, shared by their recipients, which
// the socket layer puts behind one header per frame it sends. Reusable after finish.
class FrameWriter {
 public:
  FrameWriter() = default;

  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }
  size_t size() const { return items_.size(); }  // bytes of the items written so far

  template <class View>
  void add(View view) {
    if constexpr (OpView<View>)
      begin(static_cast<uint8_t>(View::kOp));
    else
      begin(static_cast<uint8_t>(View::kEvent));
    ByteWriter w(body_);
    Put put(w);
    view.fields(put);
    end();
  }
  // An item whose body the caller writes (`begin`, then bytes into `body()`, then `end`).
  void begin(uint8_t kind);
  Bytes& body() { return body_; }
  void end();

  // A whole frame: the header and the items written since the last finish.
  Bytes finish(Side side);
  // The items alone, for the relay's frames to its recipients.
  Bytes finish_chunk();
  SharedBytes finish_shared() { return std::make_shared<const Bytes>(finish_chunk()); }
  // Drops everything added since the last finish.
  void reset();

 private:
  Bytes items_;
  size_t count_ = 0;
  Bytes body_;  // the open item's body
  uint8_t kind_ = 0;
};

// A whole frame of one chunk (tests, the in-process transport).
Bytes frame_of(Side side, std::span<const uint8_t> items);

// The stream values of several entities, gathered into one StreamStates event
// (relay/wire/stream_states.cpp). Each id at most once: the caller keeps the latest.
// The event's body is, per entity by rising id: the id's rise over the previous
// entity's (over -1 for the first; never 0) as LEB128, then its value list as a
// sized payload. A recipient may find its own entities in it and ignores them.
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
};

// Reads a StreamStates event's body. The whole event is checked first:
// error() names what does not hold together (an entity cut short, ids that do
// not rise, values past the end), or is nullptr; only then does next() hand out
// the entities, each id with its value list.
class StreamStatesReader {
 public:
  explicit StreamStatesReader(std::span<const uint8_t> body);
  const char* error() const { return error_; }
  bool next(int32_t* id, std::span<const uint8_t>* values);

 private:
  std::span<const uint8_t> body_;
  size_t at_ = 0;
  int64_t previous_ = -1;
  const char* error_ = nullptr;
};

struct ReaderLimits {
  size_t max_message_bytes = 64 * 1024;  // whole WebSocket message
  size_t max_items = 1024;               // ops or events in one frame
};

// One item of a frame: its kind (a ClientOp or ServerEvent number) and its body.
struct Item {
  uint8_t kind = 0;
  std::span<const uint8_t> body;
};

// Reads WebSocket messages from the other side. Checks, cheapest first: size
// bounds, the header (protocol, direction), then every item's kind and size.
// Only when the whole frame holds together are its items handed out, so a bad
// message changes nothing. A frame of protocols 1 to 3 (FlatBuffers, "ARN1")
// or a header naming another protocol is ProtocolMismatch.
class MessageReader {
 public:
  MessageReader(Side from, ReaderLimits limits) : from_(from), limits_(limits) {}

  // Checks `message`; on success `items()` holds its items, valid while the message is.
  Refusal read(std::span<const uint8_t> message);
  const std::vector<Item>& items() const { return items_; }

 private:
  Side from_;
  ReaderLimits limits_;
  std::vector<Item> items_;
};

// Payload checks for fields of an item (relay/wire/payload.cpp). They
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

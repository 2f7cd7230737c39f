// The client library's inner parts, shared by its source files (client.cpp: connection, sending
// and settings; client_receive.cpp: taking in what the relay sends; client_events.cpp: one handler
// per event kind; client_room.cpp: the room's players and entities and this client's operations on
// them; client_rejoin.cpp: back into a kept seat). Not for use outside src/platform/net/.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/net/client.h"
#include "relay/wire/events.h"
#include "relay/wire/ops.h"
#include "relay/wire/wire.h"

namespace plat::net {

namespace wire = arena::wire;
using wire::ClientOp;
using wire::ServerEvent;

// What the client keeps of each relay event until it is dispatched: the reader's view copied out
// of the frame, its payloads decoded. Kinds that carry only numbers keep the reader's view itself.
namespace received {
struct RoomList {
  std::vector<RoomInfo> rooms;
};
struct JoinFailed {
  std::string room;
  wire::Refusal reason = wire::Refusal::None;
};
struct Joined {
  std::string room;
  PlayerNumber you = 0;
  PlayerNumber master = 0;
  bool created = false;  // this join created the room
  int max_players = 0;
  std::vector<Player> players;
  std::string scene;      // the room's scene
  std::string token;      // the seat's token
  bool rejoined = false;  // back in a kept seat
  uint32_t grace_ms = 0;
  std::vector<NetId> snapshot;  // after a rejoin: the ids of the room's entities that follow it
};
struct PlayerEntered {
  Player player;
};
struct PropertiesChanged {
  PlayerNumber player = 0;
  Properties changes;
};
struct Created {
  Entity entity;
};
struct Message {
  NetId id = kNoId;
  PlayerNumber sender = 0;
  std::string name;
  ValueList args;
};
// The values stay in their wire form until dispatch, in the queue's store of stream bytes: one
// list decoded at a time into storage the client reuses, instead of a list per update.
struct StreamState {
  NetId id = kNoId;
  uint32_t at = 0, size = 0;  // the value list's bytes in Events::stream_bytes
};
struct SceneChanged {
  std::string scene;
};
}  // namespace received

// One event from the relay (or the end of the connection), waiting for dispatch. Only the record of
// its kind is filled.
struct Client::Event {
  ServerEvent kind = ServerEvent::NONE;
  bool closed = false;  // the transport closed (kind is NONE)
  Cause cause = Cause::None;
  // The frequent kinds first, so that a frame's stream updates sit close together.
  received::StreamState stream_state;
  received::Message message;
  wire::events::Destroyed destroyed;
  wire::events::OwnerChanged owner_changed;
  wire::events::PlayerLeft player_left;
  wire::events::MasterChanged master_changed;
  wire::events::CreatedDestroyed created_destroyed;
  wire::events::Refused refused;
  wire::events::Pong pong;
  wire::events::PlayerAway player_away;
  received::SceneChanged scene_changed;
  received::Created created;
  received::PropertiesChanged properties_changed;
  received::PlayerEntered player_entered;
  received::Joined joined;
  received::JoinFailed join_failed;
  received::RoomList room_list;

  // Back to a fresh event. Records of numbers only are written whole by the next event of their
  // kind; the frequent kinds keep what their containers hold room for.
  void reset() {
    switch (kind) {
      case ServerEvent::Message:
        message.name.clear();
        message.args.clear();
        break;
      case ServerEvent::SceneChanged: scene_changed.scene.clear(); break;
      case ServerEvent::Created: created = {}; break;
      case ServerEvent::PropertiesChanged: properties_changed = {}; break;
      case ServerEvent::PlayerEntered: player_entered = {}; break;
      case ServerEvent::Joined: joined = {}; break;
      case ServerEvent::JoinFailed: join_failed = {}; break;
      case ServerEvent::RoomList: room_list = {}; break;
      default: break;
    }
    kind = ServerEvent::NONE;
    closed = false;
    cause = Cause::None;
  }
};

// The queue of received events: events in chunks that stay put (an event being applied is not
// moved by the ones its listener calls queue), filled and emptied front to back and reused from
// the start once empty, so a frame's events sit side by side in memory that is already there.
class Client::Events {
 public:
  bool empty() const { return head_ == tail_; }
  // A fresh event at the back.
  Event& push() {
    if (tail_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Event[]>(kChunk));
    return at(tail_++);
  }
  // Takes back the last push (not wanted after all).
  void drop_back() { at(--tail_).reset(); }
  Event& front() { return at(head_); }
  void pop_front() {
    at(head_).reset();
    if (++head_ == tail_) {
      head_ = tail_ = 0;
      stream_bytes_.clear();
    }
  }
  // The bytes of a stream update's values: kept here until every event queued is applied.
  void keep_stream_bytes(received::StreamState& s, std::span<const uint8_t> bytes) {
    s.at = static_cast<uint32_t>(stream_bytes_.size());
    s.size = static_cast<uint32_t>(bytes.size());
    stream_bytes_.insert(stream_bytes_.end(), bytes.begin(), bytes.end());
  }
  std::span<const uint8_t> stream_bytes(const received::StreamState& s) const {
    return std::span<const uint8_t>(stream_bytes_).subspan(s.at, s.size);
  }

 private:
  static constexpr size_t kChunk = 64;
  Event& at(size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  std::vector<std::unique_ptr<Event[]>> chunks_;
  size_t head_ = 0, tail_ = 0;         // events [head_, tail_)
  std::vector<uint8_t> stream_bytes_;  // the value lists of the stream updates queued, back to back
};

struct Client::Slot {
  Entity entity;
  uint64_t seq = 0;
  PlayerNumber announced_owner = kRoom;  // the owner as the relay last told it (a refused transfer goes back to it)
  // The stream this client last sent for the entity, while it controls it (emptied while another
  // client does, or when the relay's copy may differ: the next write sends), and when it is due to
  // go out again unchanged.
  std::vector<uint8_t> last_sent;
  TimePoint resend_at{};
  // The values the game last wrote for the entity and their wire form: the same values again (most
  // writes of a room's entities) are the same bytes, not encoded again.
  ValueList written;
  std::vector<uint8_t> written_bytes;
  // For an entity streamed on change: whether `bytes`, written at `now`, go out (they differ from
  // last_sent, or its resend is due as `settings` ask), noted as sent when they do (client_room.cpp).
  bool stream_due(const std::vector<uint8_t>& bytes, TimePoint now, const Settings& settings);
};

// The wire side: the frame being batched for the next send, and the reader of relay messages.
class Client::Out {
 public:
  // Frames stay well under the relay's message limit: a full one is set aside
  // and a new one started, and all go out at the next send.
  static constexpr size_t kMaxOps = 256;
  static constexpr size_t kMaxBytes = 24 * 1024;

  wire::FrameWriter& w() {
    if (writer.count() >= kMaxOps || writer.size() >= kMaxBytes) full.push_back(writer.finish(wire::Side::Client));
    return writer;
  }
  bool empty() const { return writer.empty() && full.empty(); }
  void reset() {
    writer.reset();
    full.clear();
  }

  wire::FrameWriter writer;
  std::vector<std::vector<uint8_t>> full;
  wire::MessageReader reader{wire::Side::Relay, wire::ReaderLimits{64u << 20, 1u << 20}};
};

namespace client_detail {

constexpr const char* kBadPayload = "a bad payload";
constexpr const char* kNotFinite = "a value that is not finite";

// nullptr when the bytes are a value list the game may have (`out` holds it), else why not (the
// frequent kinds pass here once per event, so the caller makes its detail only then).
inline const char* refusal_of_values(std::span<const uint8_t> bytes, ValueList& out) {
  const bool ok = decode_values_into(bytes, out);
  if (ok && all_finite(out)) return nullptr;
  return ok ? kNotFinite : kBadPayload;
}

// Milliseconds of the client's clock, as a Ping carries them.
inline uint32_t stamp_of(TimePoint t) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Seconds as the clock counts them.
inline std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace client_detail

}  // namespace plat::net

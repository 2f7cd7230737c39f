// The client library's inner parts, shared by its source files (client.cpp: connection, sending
// and settings; client_receive.cpp: decoding what the relay sends; client_room.cpp: the room's
// players and entities as events change them). Not for use outside src/platform/net/.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/client.h"
#include "relay/wire/wire.h"

namespace plat::net {

namespace wire = arena::wire;
using wire::ClientOp;
using wire::ServerEvent;

// One event from the relay, decoded and owning its data, waiting for dispatch.
struct Client::Event {
  ServerEvent kind = ServerEvent::NONE;
  bool closed = false;  // the transport closed (kind is NONE)
  Cause cause = Cause::None;
  int32_t a = 0;        // you / player / id / number
  int32_t b = 0;        // master / owner / sender
  std::string text;     // room, message name, scene, refusal reason
  ValueList values;
  std::string scene;    // Joined: the room's scene
  bool flag = false;    // created; PlayerAway: away
  bool rejoined = false;  // Joined: back in a kept seat
  std::string token;      // Joined: the seat's token
  uint32_t grace_ms = 0;  // Joined
  int max_players = 0;
  std::vector<RoomInfo> rooms;
  std::vector<Player> players;
  Properties props;
  Entity entity;
  std::vector<NetId> snapshot;  // Joined after a rejoin: the ids of the room's entities that follow it

  // Back to a fresh event, keeping what the containers hold room for. The frequent kinds fill only
  // the first fields (kind to values), so only those are touched for them.
  void reset() {
    if (!closed) switch (kind) {
        case ServerEvent::StreamState:
        case ServerEvent::Message:
        case ServerEvent::Destroyed:
        case ServerEvent::OwnerChanged:
        case ServerEvent::PlayerLeft:
        case ServerEvent::MasterChanged:
        case ServerEvent::CreatedDestroyed:
        case ServerEvent::SceneChanged:
        case ServerEvent::Refused:
          kind = ServerEvent::NONE;
          a = b = 0;
          text.clear();
          values.clear();
          return;
        default: break;
      }
    kind = ServerEvent::NONE;
    closed = false;
    cause = Cause::None;
    text.clear();
    scene.clear();
    a = b = 0;
    flag = false;
    rejoined = false;
    token.clear();
    grace_ms = 0;
    max_players = 0;
    rooms.clear();
    players.clear();
    props.clear();
    snapshot.clear();
    entity = Entity{};
    values.clear();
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
    if (++head_ == tail_) head_ = tail_ = 0;
  }

 private:
  static constexpr size_t kChunk = 64;
  Event& at(size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  std::vector<std::unique_ptr<Event[]>> chunks_;
  size_t head_ = 0, tail_ = 0;  // events [head_, tail_)
};

struct Client::Slot {
  Entity entity;
  uint64_t seq = 0;
  PlayerNumber announced_owner = kRoom;  // the owner as the relay last told it (a refused transfer goes back to it)
  std::vector<uint8_t> last_sent;  // last stream values sent by this client
};

// The wire side: the frame being batched for the next send, and the reader of relay messages.
class Client::Out {
 public:
  // Frames stay well under the relay's message limit: a full one is set aside
  // and a new one started, and all go out at the next send.
  static constexpr size_t kMaxOps = 256;
  static constexpr size_t kMaxBytes = 24 * 1024;

  wire::FrameWriter& w() {
    if (writer.count() >= kMaxOps || writer.fb().GetSize() >= kMaxBytes) full.push_back(writer.finish(wire::Side::Client));
    return writer;
  }
  bool empty() const { return writer.empty() && full.empty(); }
  void reset() {
    writer.reset();
    full.clear();
  }

  wire::FrameWriter writer{1024};
  std::vector<std::vector<uint8_t>> full;
  wire::MessageReader reader{wire::Side::Relay, wire::ReaderLimits{64u << 20, 1u << 20, 1u << 16}};
};

namespace client_detail {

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

// A client's operations as the relay reads them: one view per op kind with named fields, written by
// the client library with FrameWriter::add(view) and read by the relay with OpsReader, which reads
// every op of a frame whole before the first one is applied.
//
//   ops::Hello ... ops::Rejoin      what each kind carries; `fields(f)` names the fields in wire order
//   ops::Any                        any one of them
//   OpsReader                       splits a client's frame and reads each op; all or nothing
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "relay/wire/events.h"
#include "relay/wire/wire.h"

namespace arena::wire::ops {

using wire::Payload;
using wire::Vec3;
using Property = events::Property;

// First operation of a connection: the application version (only clients with equal versions
// meet) and the region to enter.
struct Hello {
  static constexpr ClientOp kOp = ClientOp::Hello;
  std::string_view app_version{};
  std::string_view region{};
  template <class F>
  void fields(F& f) {
    f(app_version), f(region);
  }
};
struct SetNickname {
  static constexpr ClientOp kOp = ClientOp::SetNickname;
  std::string_view name{};
  template <class F>
  void fields(F& f) {
    f(name);
  }
};
// Join the named room of the lobby, creating it when it does not exist.
struct JoinRoom {
  static constexpr ClientOp kOp = ClientOp::JoinRoom;
  std::string_view name{};
  uint8_t max_players = 12;
  template <class F>
  void fields(F& f) {
    f(name), f(max_players);
  }
};
struct LeaveRoom {
  static constexpr ClientOp kOp = ClientOp::LeaveRoom;
  template <class F>
  void fields(F&) {}
};
// Set (or delete: an empty value) properties of `player`, which must be the sender's own.
struct SetProperties {
  static constexpr ClientOp kOp = ClientOp::SetProperties;
  int32_t player = 0;
  List<Property> props{};
  template <class F>
  void fields(F& f) {
    f(player), f(props);
  }
};
// Create a networked entity with an id from the sender's granted blocks.
struct Create {
  static constexpr ClientOp kOp = ClientOp::Create;
  int32_t id = -1;
  std::string_view path{};
  Vec3 position;
  float rotation = 0;
  bool room_entity = false;  // created and owned by the room; master client only
  uint8_t group = 0;
  bool stream_on_change = false;  // its controller sends state only when it changes
  Payload data{};                 // instantiation data (value list)
  template <class F>
  void fields(F& f) {
    f(id), f(path), f(position), f(rotation), f(room_entity), f(group), f(stream_on_change), f(data);
  }
};
struct Destroy {
  static constexpr ClientOp kOp = ClientOp::Destroy;
  int32_t id = -1;
  template <class F>
  void fields(F& f) {
    f(id);
  }
};
// Destroy every entity the sender created; what it holds through transfers goes back to each
// entity's creator.
struct DestroyCreated {
  static constexpr ClientOp kOp = ClientOp::DestroyCreated;
  template <class F>
  void fields(F&) {}
};
struct Send {
  static constexpr ClientOp kOp = ClientOp::Send;
  int32_t id = -1;
  std::string_view name{};
  SendTarget target = SendTarget::All;
  Payload args{};
  template <class F>
  void fields(F& f) {
    f(id), f(name), f(target), f(args);
  }
};
struct Stream {
  static constexpr ClientOp kOp = ClientOp::Stream;
  int32_t id = -1;
  Payload values{};
  template <class F>
  void fields(F& f) {
    f(id), f(values);
  }
};
struct Transfer {
  static constexpr ClientOp kOp = ClientOp::Transfer;
  int32_t id = -1;
  int32_t owner = 0;
  template <class F>
  void fields(F& f) {
    f(id), f(owner);
  }
};
struct SetMaster {
  static constexpr ClientOp kOp = ClientOp::SetMaster;
  int32_t player = 0;
  template <class F>
  void fields(F& f) {
    f(player);
  }
};
// Publish the room's scene (master client only).
struct LoadScene {
  static constexpr ClientOp kOp = ClientOp::LoadScene;
  std::string_view name{};
  template <class F>
  void fields(F& f) {
    f(name);
  }
};
// The application went to (or came back from) the background; while there the relay keeps the
// connection for `timeout_ms` without traffic.
struct Background {
  static constexpr ClientOp kOp = ClientOp::Background;
  bool on = false;
  uint32_t timeout_ms = 0;
  template <class F>
  void fields(F& f) {
    f(on), f(timeout_ms);
  }
};
struct Ping {
  static constexpr ClientOp kOp = ClientOp::Ping;
  uint32_t stamp = 0;
  template <class F>
  void fields(F& f) {
    f(stamp);
  }
};
// Ask for another block of network ids.
struct MoreIds {
  static constexpr ClientOp kOp = ClientOp::MoreIds;
  template <class F>
  void fields(F&) {}
};
// Back into the seat a broken connection left (from the lobby, after Hello): `token` is the one the
// relay gave with the seat's last Joined. Answered by a Joined with `rejoined` set, or by
// JoinFailed (SeatGone).
struct Rejoin {
  static constexpr ClientOp kOp = ClientOp::Rejoin;
  std::string_view room{};
  std::string_view token{};
  template <class F>
  void fields(F& f) {
    f(room), f(token);
  }
};

// In the order of the ClientOp kinds, from Hello: index + 1 is the kind.
using Any = std::variant<Hello, SetNickname, JoinRoom, LeaveRoom, SetProperties, Create, Destroy, DestroyCreated, Send,
                         Stream, Transfer, SetMaster, LoadScene, Background, Ping, MoreIds, Rejoin>;

inline ClientOp kind_of(const Any& op) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kOp; }, op);
}

// Reads one op of `kind` from its body; nullptr, or what does not hold together.
const char* read(ClientOp kind, Payload body, Any* out);

// A client's frame, read whole: MessageReader's checks, then every op by its kind's reader. A frame
// with one op that does not read is Malformed and nothing of it is handed out.
class OpsReader {
 public:
  explicit OpsReader(ReaderLimits limits) : reader_(Side::Client, limits) {}
  Refusal read(std::span<const uint8_t> message);
  const std::vector<Any>& ops() const { return ops_; }
  // What the last refused frame did not hold (for the log), or nullptr.
  const char* why() const { return why_; }

 private:
  MessageReader reader_;
  std::vector<Any> ops_;
  const char* why_ = nullptr;
};

}  // namespace arena::wire::ops

// The relay's events as their readers see them: one view per event kind with named fields, and
// one reader per kind that checks the event whole before anything of it is used.
//
//   events::Welcome ... events::PlayerAway   what each kind carries; `fields(f)` names the fields
//                                             in wire order, for the writer and the reader alike
//   events::read(body, &view)                 the reader of one kind; nullptr or what does not hold
//   visit_event(kind, body, visitor)          reads one item of a frame and hands its view to
//                                             visitor(view), or names what does not hold
//   FrameWriter::add(view)                    writes one (relay/wire/wire.h)
//
// The client library, the relay (which writes them), its test harness and the traffic tap know
// events only through these, so how an event is laid out on the wire is known here alone. Views
// point into the frame: they are valid while the message they came from is. Payloads (value lists,
// property values) are handed out as bytes; decoding them, and refusing numbers that are not finite,
// is the reader's user's part (the client library has the value codec).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "relay/wire/wire.h"

namespace arena::wire::events {

using wire::Payload;
using wire::Vec3;

struct Property {
  std::string_view key{};
  Payload value{};  // one FlexBuffers value; empty means the key is deleted
  template <class F>
  void fields(F& f) {
    f(key), f(value);
  }
};
using Properties = List<Property>;

struct Room {
  std::string_view name{};
  uint8_t players = 0;
  uint8_t max_players = 0;
  template <class F>
  void fields(F& f) {
    f(name), f(players), f(max_players);
  }
};

struct Player {
  int32_t number = 0;
  std::string_view nickname{};
  Properties props{};
  bool away = false;  // its connection broke; the relay keeps its seat
  template <class F>
  void fields(F& f) {
    f(number), f(nickname), f(props), f(away);
  }
};

// ---- one view per kind, in the order of the ServerEvent kinds

struct Welcome {
  static constexpr ServerEvent kEvent = ServerEvent::Welcome;
  uint32_t connection = 0;
  template <class F>
  void fields(F& f) {
    f(connection);
  }
};
// The whole room list of the client's lobby; sent on entering it and on changes.
struct RoomList {
  static constexpr ServerEvent kEvent = ServerEvent::RoomList;
  List<Room> rooms{};
  template <class F>
  void fields(F& f) {
    f(rooms);
  }
};
struct JoinFailed {
  static constexpr ServerEvent kEvent = ServerEvent::JoinFailed;
  std::string_view room{};
  Refusal reason = Refusal::None;
  template <class F>
  void fields(F& f) {
    f(room), f(reason);
  }
};
// This client is in `room` as player `you`. Followed in the same frame by the room's creation
// records (Created, in creation order), their latest states (StreamState) and a first IdBlock.
struct Joined {
  static constexpr ServerEvent kEvent = ServerEvent::Joined;
  std::string_view room{};
  int32_t you = 0;
  int32_t master = 0;
  bool created = false;  // this join created the room
  uint8_t max_players = 0;
  List<Player> players{};
  std::string_view scene{};
  std::string_view token{};  // one use: claims the seat back over a new connection (see Rejoin)
  bool rejoined = false;     // back in a kept seat: same number, its entities its own again
  uint32_t grace_ms = 0;     // how long the relay keeps the seat after its connection breaks
  template <class F>
  void fields(F& f) {
    f(room), f(you), f(master), f(created), f(max_players), f(players), f(scene), f(token), f(rejoined), f(grace_ms);
  }
};
// Network ids [first, first + count) for this seat; at least one, none negative, none past the
// largest id.
struct IdBlock {
  static constexpr ServerEvent kEvent = ServerEvent::IdBlock;
  int32_t first = 0;
  int32_t count = 0;
  template <class F>
  void fields(F& f) {
    f(first), f(count);
  }
};
// This client left its room and is back in the lobby.
struct Left {
  static constexpr ServerEvent kEvent = ServerEvent::Left;
  template <class F>
  void fields(F&) {}
};
struct PlayerEntered {
  static constexpr ServerEvent kEvent = ServerEvent::PlayerEntered;
  Player player;
  template <class F>
  void fields(F& f) {
    player.fields(f);
  }
};
// Every client applies the clean-up of the player that left: entities it created are destroyed,
// entities it held go back to their creators.
struct PlayerLeft {
  static constexpr ServerEvent kEvent = ServerEvent::PlayerLeft;
  int32_t number = 0;
  template <class F>
  void fields(F& f) {
    f(number);
  }
};
struct PropertiesChanged {
  static constexpr ServerEvent kEvent = ServerEvent::PropertiesChanged;
  int32_t player = 0;
  Properties props{};
  template <class F>
  void fields(F& f) {
    f(player), f(props);
  }
};
struct MasterChanged {
  static constexpr ServerEvent kEvent = ServerEvent::MasterChanged;
  int32_t number = 0;
  template <class F>
  void fields(F& f) {
    f(number);
  }
};
struct Created {
  static constexpr ServerEvent kEvent = ServerEvent::Created;
  int32_t id = -1;
  std::string_view path{};
  int32_t owner = 0;
  int32_t creator = 0;
  Vec3 position;       // world units
  float rotation = 0;  // degrees
  bool stream_on_change = false;
  Payload data{};  // a value list
  template <class F>
  void fields(F& f) {
    f(id), f(path), f(owner), f(creator), f(position), f(rotation), f(stream_on_change), f(data);
  }
};
struct Destroyed {
  static constexpr ServerEvent kEvent = ServerEvent::Destroyed;
  int32_t id = -1;
  template <class F>
  void fields(F& f) {
    f(id);
  }
};
// `player` destroyed every entity it created (same clean-up as PlayerLeft, but the player stays).
struct CreatedDestroyed {
  static constexpr ServerEvent kEvent = ServerEvent::CreatedDestroyed;
  int32_t player = 0;
  template <class F>
  void fields(F& f) {
    f(player);
  }
};
struct Message {
  static constexpr ServerEvent kEvent = ServerEvent::Message;
  int32_t sender = 0;
  int32_t id = -1;
  std::string_view name{};
  Payload args{};  // a value list
  template <class F>
  void fields(F& f) {
    f(sender), f(id), f(name), f(args);
  }
};
struct StreamState {
  static constexpr ServerEvent kEvent = ServerEvent::StreamState;
  int32_t id = -1;
  Payload values{};  // a value list
  template <class F>
  void fields(F& f) {
    f(id), f(values);
  }
};
struct OwnerChanged {
  static constexpr ServerEvent kEvent = ServerEvent::OwnerChanged;
  int32_t id = -1;
  int32_t owner = 0;
  template <class F>
  void fields(F& f) {
    f(id), f(owner);
  }
};
struct SceneChanged {
  static constexpr ServerEvent kEvent = ServerEvent::SceneChanged;
  std::string_view name{};
  template <class F>
  void fields(F& f) {
    f(name);
  }
};
// The relay did not apply an operation of this client.
struct Refused {
  static constexpr ServerEvent kEvent = ServerEvent::Refused;
  ClientOp op = ClientOp::NONE;
  Refusal reason = Refusal::None;
  int32_t id = -1;
  template <class F>
  void fields(F& f) {
    f(op), f(reason), f(id);
  }
};
struct Pong {
  static constexpr ServerEvent kEvent = ServerEvent::Pong;
  uint32_t stamp = 0;
  template <class F>
  void fields(F& f) {
    f(stamp);
  }
};
// Several entities' stream values (written by GatheredStreams); checked whole when it was read.
struct StreamStates {
  explicit StreamStates(Payload body) : entities(body) {}
  StreamStatesReader entities;
};
// A player's connection broke (away) and its seat waits for it, or it is back.
struct PlayerAway {
  static constexpr ServerEvent kEvent = ServerEvent::PlayerAway;
  int32_t number = 0;
  bool away = false;
  template <class F>
  void fields(F& f) {
    f(number), f(away);
  }
};

// ---- the readers: nullptr, or what does not hold together (then `out` is not to be used)

// What the encoding cannot say: an id block's range. Other kinds hold whatever they read.
const char* check(const IdBlock& e);
template <class View>
const char* check(const View&) {
  return nullptr;
}

// Reads any kind's fields from its body: every byte used, nothing cut short, then the kind's own
// checks (`check`).
template <class View>
const char* read(Payload body, View* out) {
  ByteReader r(body);
  Get get(r);
  out->fields(get);
  if (!r.ok()) return r.error();
  if (!r.at_end()) return "bytes left over after the last field";
  return check(*out);
}

const char* kind_name(ServerEvent kind);

namespace detail {
template <class View, class Visitor>
const char* read_and_visit(Payload body, Visitor& visit) {
  View view;
  if (const char* why = read(body, &view)) return why;
  visit(view);
  return nullptr;
}
}  // namespace detail

// Reads the event of `kind` from its body and calls visit(view) with its kind's view. Returns
// nullptr when it was handed on, else what does not hold together (an unknown kind included);
// nothing of a refused event reaches the visitor.
template <class Visitor>
const char* visit_event(ServerEvent kind, Payload body, Visitor&& visit) {
  using detail::read_and_visit;
  switch (kind) {
    case ServerEvent::Welcome: return read_and_visit<Welcome>(body, visit);
    case ServerEvent::RoomList: return read_and_visit<RoomList>(body, visit);
    case ServerEvent::JoinFailed: return read_and_visit<JoinFailed>(body, visit);
    case ServerEvent::Joined: return read_and_visit<Joined>(body, visit);
    case ServerEvent::IdBlock: return read_and_visit<IdBlock>(body, visit);
    case ServerEvent::Left: return read_and_visit<Left>(body, visit);
    case ServerEvent::PlayerEntered: return read_and_visit<PlayerEntered>(body, visit);
    case ServerEvent::PlayerLeft: return read_and_visit<PlayerLeft>(body, visit);
    case ServerEvent::PropertiesChanged: return read_and_visit<PropertiesChanged>(body, visit);
    case ServerEvent::MasterChanged: return read_and_visit<MasterChanged>(body, visit);
    case ServerEvent::Created: return read_and_visit<Created>(body, visit);
    case ServerEvent::Destroyed: return read_and_visit<Destroyed>(body, visit);
    case ServerEvent::CreatedDestroyed: return read_and_visit<CreatedDestroyed>(body, visit);
    case ServerEvent::Message: return read_and_visit<Message>(body, visit);
    case ServerEvent::StreamState: return read_and_visit<StreamState>(body, visit);
    case ServerEvent::OwnerChanged: return read_and_visit<OwnerChanged>(body, visit);
    case ServerEvent::SceneChanged: return read_and_visit<SceneChanged>(body, visit);
    case ServerEvent::Refused: return read_and_visit<Refused>(body, visit);
    case ServerEvent::Pong: return read_and_visit<Pong>(body, visit);
    case ServerEvent::StreamStates: {
      StreamStates view(body);
      if (const char* why = view.entities.error()) return why;
      visit(view);
      return nullptr;
    }
    case ServerEvent::PlayerAway: return read_and_visit<PlayerAway>(body, visit);
    case ServerEvent::NONE: break;
  }
  return "an unknown event kind";
}

// One item of a frame the MessageReader split.
template <class Visitor>
const char* visit_event(const Item& item, Visitor&& visit) {
  return visit_event(static_cast<ServerEvent>(item.kind), item.body, visit);
}

}  // namespace arena::wire::events

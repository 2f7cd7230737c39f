// The relay's events as their readers see them: one view per event kind with named fields, and
// one reader per kind that checks the event whole before anything of it is used.
//
//   events::Welcome ... events::PlayerAway   what each kind carries (views into the frame)
//   events::read(...)                         the reader of one kind; nullptr or what does not hold
//   visit_event(kind, raw, visitor)           reads the event a verified frame holds and hands its
//                                             view to visitor(view), or names what does not hold
//
// The client library, the relay's test harness and the traffic tap read events only through these,
// so how an event is laid out on the wire is known here and in the relay's writers alone. Views
// point into the frame: they are valid while the message they came from is. Payloads (value lists,
// property values) are handed out as bytes; decoding them, and refusing numbers that are not finite,
// is the reader's user's part (the client library has the value codec).
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "relay/wire/wire.h"

namespace arena::wire::events {

using Payload = std::span<const uint8_t>;

// The entries of a vector of tables, each read into its view as it is reached.
template <class Table, class View, View (*Read)(const Table&)>
class List {
 public:
  using Vector = flatbuffers::Vector<flatbuffers::Offset<Table>>;
  explicit List(const Vector* v = nullptr) : v_(v) {}
  size_t size() const { return v_ ? v_->size() : 0; }
  bool empty() const { return size() == 0; }
  View operator[](size_t i) const { return Read(*v_->Get(static_cast<flatbuffers::uoffset_t>(i))); }

  class iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const List* l, size_t i) : l_(l), i_(i) {}
    View operator*() const { return (*l_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const List* l_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  const Vector* v_;
};

struct Property {
  std::string_view key;
  Payload value;  // one FlexBuffers value; empty means the key is deleted
};
Property read_property(const wire::Property& p);
using Properties = List<wire::Property, Property, read_property>;

struct Room {
  std::string_view name;
  int players = 0;
  int max_players = 0;
};
Room read_room(const wire::RoomInfo& r);

struct Player {
  int32_t number = 0;
  std::string_view nickname;
  Properties props;
  bool away = false;  // its connection broke; the relay keeps its seat
};
Player read_player(const wire::PlayerInfo& p);

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// ---- one view per kind, in the order of the ServerEvent union

struct Welcome {
  uint32_t connection = 0;
};
struct RoomList {
  List<wire::RoomInfo, Room, read_room> rooms;
};
struct JoinFailed {
  std::string_view room;
  Refusal reason = Refusal::None;
};
struct Joined {
  std::string_view room;
  int32_t you = 0;
  int32_t master = 0;
  bool created = false;  // this join created the room
  int max_players = 0;
  List<wire::PlayerInfo, Player, read_player> players;
  std::string_view scene;
  std::string_view token;  // claims the seat back over a new connection
  bool rejoined = false;   // back in a kept seat
  uint32_t grace_ms = 0;   // how long the relay keeps the seat after its connection breaks
};
// Network ids [first, first + count) for this seat; at least one, none negative, none past the
// largest id.
struct IdBlock {
  int32_t first = 0;
  int32_t count = 0;
};
struct Left {};
struct PlayerEntered {
  Player player;
};
struct PlayerLeft {
  int32_t number = 0;
};
struct PropertiesChanged {
  int32_t player = 0;
  Properties props;
};
struct MasterChanged {
  int32_t number = 0;
};
struct Created {
  int32_t id = -1;
  std::string_view path;
  int32_t owner = 0;
  int32_t creator = 0;
  Vec3 position;       // world units
  float rotation = 0;  // degrees
  bool stream_on_change = false;
  Payload data;  // a value list
};
struct Destroyed {
  int32_t id = -1;
};
struct CreatedDestroyed {
  int32_t player = 0;
};
struct Message {
  int32_t sender = 0;
  int32_t id = -1;
  std::string_view name;
  Payload args;  // a value list
};
struct StreamState {
  int32_t id = -1;
  Payload values;  // a value list
};
struct OwnerChanged {
  int32_t id = -1;
  int32_t owner = 0;
};
struct SceneChanged {
  std::string_view name;
};
struct Refused {
  ClientOp op = ClientOp::NONE;
  Refusal reason = Refusal::None;
  int32_t id = -1;
};
struct Pong {
  uint32_t stamp = 0;
};
// Several entities' stream values; the entities were checked whole when it was read.
struct StreamStates {
  explicit StreamStates(const wire::StreamStates& s) : entities(s) {}
  StreamStatesReader entities;
};
struct PlayerAway {
  int32_t number = 0;
  bool away = false;
};

// ---- the readers: nullptr, or what does not hold together (then `out` is not to be used)

const char* read(const wire::Welcome& e, Welcome* out);
const char* read(const wire::RoomList& e, RoomList* out);
const char* read(const wire::JoinFailed& e, JoinFailed* out);
const char* read(const wire::Joined& e, Joined* out);
const char* read(const wire::IdBlock& e, IdBlock* out);
const char* read(const wire::Left& e, Left* out);
const char* read(const wire::PlayerEntered& e, PlayerEntered* out);
const char* read(const wire::PlayerLeft& e, PlayerLeft* out);
const char* read(const wire::PropertiesChanged& e, PropertiesChanged* out);
const char* read(const wire::MasterChanged& e, MasterChanged* out);
const char* read(const wire::Created& e, Created* out);
const char* read(const wire::Destroyed& e, Destroyed* out);
const char* read(const wire::CreatedDestroyed& e, CreatedDestroyed* out);
const char* read(const wire::Message& e, Message* out);
const char* read(const wire::StreamState& e, StreamState* out);
const char* read(const wire::OwnerChanged& e, OwnerChanged* out);
const char* read(const wire::SceneChanged& e, SceneChanged* out);
const char* read(const wire::Refused& e, Refused* out);
const char* read(const wire::Pong& e, Pong* out);
const char* read(const wire::PlayerAway& e, PlayerAway* out);
// StreamStates is read as it is constructed: see `entities.error()`.

const char* kind_name(ServerEvent kind);

namespace detail {
template <class Table, class View, class Visitor>
const char* read_and_visit(const void* raw, Visitor& visit) {
  View view;
  if (const char* why = read(*static_cast<const Table*>(raw), &view)) return why;
  visit(view);
  return nullptr;
}
}  // namespace detail

// Reads the event of `kind` that a verified frame holds at `raw` and calls visit(view) with its
// kind's view. Returns nullptr when it was handed on, else what does not hold together (an
// unknown kind included); nothing of a refused event reaches the visitor.
template <class Visitor>
const char* visit_event(ServerEvent kind, const void* raw, Visitor&& visit) {
  using detail::read_and_visit;
  switch (kind) {
    case ServerEvent::Welcome: return read_and_visit<wire::Welcome, Welcome>(raw, visit);
    case ServerEvent::RoomList: return read_and_visit<wire::RoomList, RoomList>(raw, visit);
    case ServerEvent::JoinFailed: return read_and_visit<wire::JoinFailed, JoinFailed>(raw, visit);
    case ServerEvent::Joined: return read_and_visit<wire::Joined, Joined>(raw, visit);
    case ServerEvent::IdBlock: return read_and_visit<wire::IdBlock, IdBlock>(raw, visit);
    case ServerEvent::Left: return read_and_visit<wire::Left, Left>(raw, visit);
    case ServerEvent::PlayerEntered: return read_and_visit<wire::PlayerEntered, PlayerEntered>(raw, visit);
    case ServerEvent::PlayerLeft: return read_and_visit<wire::PlayerLeft, PlayerLeft>(raw, visit);
    case ServerEvent::PropertiesChanged: return read_and_visit<wire::PropertiesChanged, PropertiesChanged>(raw, visit);
    case ServerEvent::MasterChanged: return read_and_visit<wire::MasterChanged, MasterChanged>(raw, visit);
    case ServerEvent::Created: return read_and_visit<wire::Created, Created>(raw, visit);
    case ServerEvent::Destroyed: return read_and_visit<wire::Destroyed, Destroyed>(raw, visit);
    case ServerEvent::CreatedDestroyed: return read_and_visit<wire::CreatedDestroyed, CreatedDestroyed>(raw, visit);
    case ServerEvent::Message: return read_and_visit<wire::Message, Message>(raw, visit);
    case ServerEvent::StreamState: return read_and_visit<wire::StreamState, StreamState>(raw, visit);
    case ServerEvent::OwnerChanged: return read_and_visit<wire::OwnerChanged, OwnerChanged>(raw, visit);
    case ServerEvent::SceneChanged: return read_and_visit<wire::SceneChanged, SceneChanged>(raw, visit);
    case ServerEvent::Refused: return read_and_visit<wire::Refused, Refused>(raw, visit);
    case ServerEvent::Pong: return read_and_visit<wire::Pong, Pong>(raw, visit);
    case ServerEvent::StreamStates: {
      StreamStates view(*static_cast<const wire::StreamStates*>(raw));
      if (const char* why = view.entities.error()) return why;
      visit(view);
      return nullptr;
    }
    case ServerEvent::PlayerAway: return read_and_visit<wire::PlayerAway, PlayerAway>(raw, visit);
    case ServerEvent::NONE: break;
  }
  return "an unknown event kind";
}

}  // namespace arena::wire::events

// libFuzzer target: the client library's reading of what a relay sends, from the event readers of
// the wire to the room the game sees, as a hostile relay could feed it.
//
// The client is in room "eu 1" as player 1 (master) beside player 2 and its entity 5 when the
// input arrives. The first byte picks how the rest is used:
//   even   raw bytes, as one relay message;
//   odd    a script of messages, each a frame of events of any kind with fields from the input (ids,
//          texts, placements with any float, payloads that are fuzz bytes or encoded values holding
//          NaN and infinities), some with bodies of raw input bytes, and now and then the whole
//          message cut short or its header changed.
// Whatever comes in, the client must not crash, the game must see only finite numbers (placements,
// instantiation data, stream values, message arguments), and the room it keeps must hold together
// (every entity found by its id, players in number order).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/client.h"
#include "relay/wire/events.h"
#include "tests/net/inbox_link.h"

namespace {

using namespace plat::net;
namespace wire = arena::wire;
namespace events = wire::events;
using wire::ServerEvent;

using net_test::Inbox;
using Link = net_test::InboxLink;

bool finite(plat::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The game's side: traps on any number that is not finite.
class Game : public Listener {
 public:
  void on_instantiate(const Entity& e) override {
    if (!finite(e.position) || !std::isfinite(e.rotation) || !all_finite(e.data)) __builtin_trap();
  }
  void on_read_stream(const Entity&, const ValueList& values) override {
    if (!all_finite(values)) __builtin_trap();
  }
  void on_message(const Entity&, std::string_view, const ValueList& args, PlayerNumber) override {
    if (!all_finite(args)) __builtin_trap();
  }
  bool on_write_stream(const Entity&, ValueList& out) override {
    out = {Value(1.5)};
    return true;
  }
};

// The input, read front to back; zeros once it runs out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t small() { return static_cast<int32_t>(byte() % 12) - 2; }  // ids and numbers near the room's
  int32_t any_int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  int32_t number() { return byte() & 1 ? any_int() : small(); }
  float any_float() {
    const uint32_t bits = static_cast<uint32_t>(any_int());
    float f;
    static_assert(sizeof f == sizeof bits);
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::string text() {
    std::string s;
    for (size_t n = byte() % 12; n > 0; --n) s.push_back(static_cast<char>(byte()));
    return s;
  }
  // Fuzz bytes, or a value list that may hold floats that are not finite.
  std::vector<uint8_t> payload() {
    const uint8_t how = byte();
    std::vector<uint8_t> out;
    if (how % 3 == 0) {
      for (size_t n = byte() % 32; n > 0; --n) out.push_back(byte());
      return out;
    }
    ValueList values;
    for (size_t n = how % 4; n > 0; --n) {
      switch (byte() % 4) {
        case 0: values.push_back(Value(any_float())); break;
        case 1: values.push_back(Value(number())); break;
        case 2: values.push_back(Value(text())); break;
        default: values.push_back(Value(plat::Vec3{any_float(), any_float(), any_float()})); break;
      }
    }
    return encode_values(values);
  }
  // One of an enum's values (the readers refuse the others).
  template <class E>
  E any_of() {
    return static_cast<E>(byte() % (static_cast<int>(E::MAX) + 1));
  }
  wire::Vec3 place() { return {any_float(), any_float(), any_float()}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What an event's views point at while it is written: texts and payloads from the input.
// Nothing moves once taken: the views keep pointing at it.
struct Held {
  std::deque<std::string> texts;
  std::deque<std::vector<uint8_t>> payloads;
  std::vector<events::Property> props;  // a list's properties stand side by side
  Held() { props.reserve(8); }          // more than an event takes
  std::string_view text(Input& in) { return texts.emplace_back(in.text()); }
  wire::Payload payload(Input& in) { return payloads.emplace_back(in.payload()); }
};

events::Properties props_of(Held& h, Input& in, size_t most) {
  const size_t from = h.props.size();
  for (size_t n = in.byte() % (most + 1); n > 0; --n) h.props.push_back({.key = h.text(in), .value = h.payload(in)});
  return events::Properties(std::span(h.props).subspan(from));
}

events::Player player(Held& h, int32_t number, Input& in) {
  return {.number = number, .nickname = h.text(in), .props = props_of(h, in, 2), .away = (in.byte() & 1) != 0};
}

// One event of the kind the input picks, its fields from the input.
void add_event(wire::FrameWriter& w, Input& in) {
  constexpr int kKinds = static_cast<int>(ServerEvent::MAX) + 2;  // NONE, every kind, one past the last
  const uint8_t pick = in.byte();
  const auto kind = static_cast<ServerEvent>(pick % kKinds);
  if (pick / kKinds == 10) {
    // A body of raw input bytes, for each kind once in the picks.
    w.begin(static_cast<uint8_t>(kind));
    for (size_t n = in.byte() % 24; n > 0; --n) w.body().push_back(in.byte());
    w.end();
    return;
  }
  Held h;
  switch (kind) {
    case ServerEvent::Welcome: w.add(events::Welcome{.connection = 7}); break;
    case ServerEvent::RoomList: {
      const events::Room rooms[] = {{.name = h.text(in), .players = in.byte(), .max_players = in.byte()}};
      w.add(events::RoomList{.rooms = wire::List<events::Room>(rooms)});
      break;
    }
    case ServerEvent::JoinFailed:
      w.add(events::JoinFailed{.room = h.text(in), .reason = in.any_of<wire::Refusal>()});
      break;
    case ServerEvent::Joined: {
      const events::Player players[] = {player(h, in.small(), in)};
      const std::string_view room = in.byte() & 1 ? "eu 1" : h.text(in);
      w.add(events::Joined{.room = room,
                           .you = in.small(),
                           .master = in.small(),
                           .created = (in.byte() & 1) != 0,
                           .max_players = in.byte(),
                           .players = wire::List<events::Player>(players),
                           .scene = h.text(in),
                           .token = h.text(in),
                           .rejoined = (in.byte() & 1) != 0,
                           .grace_ms = static_cast<uint32_t>(in.any_int())});
      break;
    }
    case ServerEvent::IdBlock: w.add(events::IdBlock{.first = in.number(), .count = in.number()}); break;
    case ServerEvent::Left: w.add(events::Left{}); break;
    case ServerEvent::PlayerEntered: w.add(events::PlayerEntered{.player = player(h, in.small(), in)}); break;
    case ServerEvent::PlayerLeft: w.add(events::PlayerLeft{.number = in.small()}); break;
    case ServerEvent::PropertiesChanged:
      w.add(events::PropertiesChanged{.player = in.small(), .props = props_of(h, in, 3)});
      break;
    case ServerEvent::MasterChanged: w.add(events::MasterChanged{.number = in.small()}); break;
    case ServerEvent::Created: {
      const wire::Vec3 at = in.byte() & 1 ? in.place() : wire::Vec3{1, 2, 0};
      w.add(events::Created{.id = in.number(),
                            .path = h.text(in),
                            .owner = in.small(),
                            .creator = in.small(),
                            .position = at,
                            .rotation = in.byte() & 1 ? in.any_float() : 0.f,
                            .stream_on_change = (in.byte() & 1) != 0,
                            .data = h.payload(in)});
      break;
    }
    case ServerEvent::Destroyed: w.add(events::Destroyed{.id = in.number()}); break;
    case ServerEvent::CreatedDestroyed: w.add(events::CreatedDestroyed{.player = in.small()}); break;
    case ServerEvent::Message:
      w.add(events::Message{.sender = in.small(), .id = in.number(), .name = h.text(in), .args = h.payload(in)});
      break;
    case ServerEvent::StreamState: w.add(events::StreamState{.id = in.number(), .values = h.payload(in)}); break;
    case ServerEvent::StreamStates: {
      // Gathered as the relay does; bodies of other shapes come as raw bytes above.
      wire::GatheredStreams g;
      for (size_t n = in.byte() % 4; n > 0; --n) g.add(in.number(), in.payload());
      g.write(w);
      break;
    }
    case ServerEvent::OwnerChanged: w.add(events::OwnerChanged{.id = in.number(), .owner = in.small()}); break;
    case ServerEvent::SceneChanged: w.add(events::SceneChanged{.name = h.text(in)}); break;
    case ServerEvent::Refused:
      w.add(
          events::Refused{.op = in.any_of<wire::ClientOp>(), .reason = in.any_of<wire::Refusal>(), .id = in.number()});
      break;
    case ServerEvent::Pong: w.add(events::Pong{.stamp = static_cast<uint32_t>(in.any_int())}); break;
    case ServerEvent::PlayerAway: w.add(events::PlayerAway{.number = in.small(), .away = (in.byte() & 1) != 0}); break;
    case ServerEvent::NONE:
    default:
      // A kind this client does not know: the whole message is refused.
      w.begin(static_cast<uint8_t>(kind));
      w.end();
      break;
  }
}

// The room the client keeps holds together.
void check_room(const Client& c) {
  for (const Entity* e : c.entities())
    if (c.find(e->id) != e) __builtin_trap();
  const auto players = c.players();
  for (size_t i = 1; i < players.size(); ++i)
    if (players[i - 1]->number >= players[i]->number) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto inbox = std::make_shared<Inbox>();
  RegionMap regions;
  regions.set_all("scripted");
  Client client([inbox](std::string_view) { return std::make_unique<Link>(inbox); }, regions);
  Game game;
  client.set_listener(&game);
  client.set_log([](LogLevel, std::string_view) {});
  auto deliver = [&](std::vector<uint8_t> bytes) {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Message;
    ev.bytes = std::move(bytes);
    inbox->events.push_back(std::move(ev));
  };
  TimePoint now{std::chrono::seconds(100)};
  auto step = [&] {
    now += std::chrono::milliseconds(50);
    client.service(now);
    check_room(client);
  };

  // Into the room: player 1 here (master), player 2 with its entity 5.
  client.connect("eu", "1.0");
  TransportEvent opened;
  opened.kind = TransportEvent::Kind::Opened;
  inbox->events.push_back(std::move(opened));
  {
    wire::FrameWriter w;
    w.add(events::Welcome{.connection = 1});
    w.add(events::IdBlock{.first = 1000, .count = 100});
    const events::Player players[] = {{.number = 1, .nickname = "p", .props = {}, .away = false},
                                      {.number = 2, .nickname = "p", .props = {}, .away = false}};
    w.add(events::Joined{.room = "eu 1",
                         .you = 1,
                         .master = 1,
                         .created = true,
                         .max_players = 12,
                         .players = wire::List<events::Player>(players),
                         .scene = "",
                         .token = "token",
                         .rejoined = false,
                         .grace_ms = 5000});
    w.add(events::Created{.id = 5, .path = "mon01", .owner = 2, .creator = 2, .position = {1, 2, 0}, .data = {}});
    deliver(w.finish(wire::Side::Relay));
  }
  step();

  Input in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    deliver(std::vector<uint8_t>(data + 1, data + size));
    step();
    return 0;
  }
  while (in.more()) {
    wire::FrameWriter w;
    for (size_t n = 1 + in.byte() % 8; n > 0 && in.more(); --n) add_event(w, in);
    std::vector<uint8_t> message = w.finish(wire::Side::Relay);
    switch (in.byte() % 16) {
      case 0: message.resize(in.byte() % message.size()); break;  // cut short
      case 1: message[2] = in.byte(); break;                      // another protocol
      case 2: message[3] = 'o'; break;                            // the other side's frame
      default: break;
    }
    deliver(std::move(message));
    step();
  }
  return 0;
}

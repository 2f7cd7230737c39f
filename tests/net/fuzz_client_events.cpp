// libFuzzer target: the client library's reading of what a relay sends, from the event readers of
// the wire to the room the game sees, as a hostile relay could feed it.
//
// The client is in room "eu 1" as player 1 (master) beside player 2 and its entity 5 when the
// input arrives. The first byte picks how the rest is used:
//   0      raw bytes, as one relay message;
//   1      a script of events of any kind, each with fields from the input (ids, texts, placements
//          with any float, payloads that are fuzz bytes or encoded values holding NaN and
//          infinities), several frames in one message.
// Whatever comes in, the client must not crash, the game must see only finite numbers (placements,
// instantiation data, stream values, message arguments), and the room it keeps must hold together
// (every entity found by its id, players in number order).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/client.h"
#include "relay/wire/wire.h"
#include "tests/net/inbox_link.h"

namespace {

using namespace plat::net;
namespace wire = arena::wire;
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
  wire::Vec3 place() { return wire::Vec3(any_float(), any_float(), any_float()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

flatbuffers::Offset<wire::PlayerInfo> player(wire::FrameWriter& w, int32_t number, Input* in) {
  std::vector<flatbuffers::Offset<wire::Property>> props;
  if (in)
    for (size_t n = in->byte() % 3; n > 0; --n)
      props.push_back(wire::CreateProperty(w.fb(), w.text(in->text()), w.payload(in->payload())));
  return wire::CreatePlayerInfo(w.fb(), number, w.text(in ? in->text() : "p"), w.fb().CreateVector(props),
                                in && (in->byte() & 1));
}

// One event of the kind the input picks, its fields from the input.
void add_event(wire::FrameWriter& w, Input& in) {
  auto& fb = w.fb();
  const auto kind = static_cast<ServerEvent>(in.byte() % (static_cast<int>(ServerEvent::MAX) + 2));
  switch (kind) {
    case ServerEvent::Welcome: w.add_event(kind, wire::CreateWelcome(fb, 7).Union()); break;
    case ServerEvent::RoomList: {
      std::vector<flatbuffers::Offset<wire::RoomInfo>> rooms{
          wire::CreateRoomInfo(fb, w.text(in.text()), in.byte(), in.byte())};
      w.add_event(kind, wire::CreateRoomList(fb, fb.CreateVector(rooms)).Union());
      break;
    }
    case ServerEvent::JoinFailed:
      w.add_event(kind, wire::CreateJoinFailed(fb, w.text(in.text()), static_cast<wire::Refusal>(in.byte())).Union());
      break;
    case ServerEvent::Joined: {
      std::vector<flatbuffers::Offset<wire::PlayerInfo>> players{player(w, in.small(), &in)};
      w.add_event(kind, wire::CreateJoined(fb, w.text(in.byte() & 1 ? "eu 1" : in.text()), in.small(), in.small(),
                                           in.byte() & 1, in.byte(), fb.CreateVector(players), w.text(in.text()),
                                           w.text(in.text()), in.byte() & 1, static_cast<uint32_t>(in.any_int()))
                            .Union());
      break;
    }
    case ServerEvent::IdBlock: w.add_event(kind, wire::CreateIdBlock(fb, in.number(), in.number()).Union()); break;
    case ServerEvent::Left: w.add_event(kind, wire::CreateLeft(fb).Union()); break;
    case ServerEvent::PlayerEntered:
      // Sometimes without its player, which the verifier lets through.
      w.add_event(kind, wire::CreatePlayerEntered(fb, in.byte() & 1 ? player(w, in.small(), &in) : 0).Union());
      break;
    case ServerEvent::PlayerLeft: w.add_event(kind, wire::CreatePlayerLeft(fb, in.small()).Union()); break;
    case ServerEvent::PropertiesChanged: {
      std::vector<flatbuffers::Offset<wire::Property>> props{
          wire::CreateProperty(fb, w.text(in.text()), w.payload(in.payload()))};
      w.add_event(kind, wire::CreatePropertiesChanged(fb, in.small(), fb.CreateVector(props)).Union());
      break;
    }
    case ServerEvent::MasterChanged: w.add_event(kind, wire::CreateMasterChanged(fb, in.small()).Union()); break;
    case ServerEvent::Created: {
      if (in.byte() % 8 == 0) {  // without its entity
        w.add_event(kind, wire::CreateCreated(fb).Union());
        break;
      }
      const wire::Vec3 at = in.byte() & 1 ? in.place() : wire::Vec3(1, 2, 0);
      auto path = w.text(in.text());
      auto data = w.payload(in.payload());
      auto e = wire::CreateEntity(fb, in.number(), path, in.small(), in.small(), &at,
                                  in.byte() & 1 ? in.any_float() : 0.f, in.byte() & 1, data);
      w.add_event(kind, wire::CreateCreated(fb, e).Union());
      break;
    }
    case ServerEvent::Destroyed: w.add_event(kind, wire::CreateDestroyed(fb, in.number()).Union()); break;
    case ServerEvent::CreatedDestroyed: w.add_event(kind, wire::CreateCreatedDestroyed(fb, in.small()).Union()); break;
    case ServerEvent::Message: {
      auto name = w.text(in.text());
      auto args = w.payload(in.payload());
      w.add_event(kind, wire::CreateMessage(fb, in.small(), in.number(), name, args).Union());
      break;
    }
    case ServerEvent::StreamState: {
      auto values = w.payload(in.payload());
      w.add_event(kind, wire::CreateStreamState(fb, in.number(), values).Union());
      break;
    }
    case ServerEvent::StreamStates: {
      // Either gathered as the relay does, or heads and values straight from the input.
      if (in.byte() & 1) {
        wire::GatheredStreams g;
        for (size_t n = in.byte() % 4; n > 0; --n) g.add(in.number(), in.payload());
        g.write(w);
        break;
      }
      auto heads = w.payload(in.payload());
      auto values = w.payload(in.payload());
      w.add_event(kind, wire::CreateStreamStates(fb, heads, values).Union());
      break;
    }
    case ServerEvent::OwnerChanged:
      w.add_event(kind, wire::CreateOwnerChanged(fb, in.number(), in.small()).Union());
      break;
    case ServerEvent::SceneChanged: w.add_event(kind, wire::CreateSceneChanged(fb, w.text(in.text())).Union()); break;
    case ServerEvent::Refused:
      w.add_event(kind, wire::CreateRefused(fb, in.byte(), static_cast<wire::Refusal>(in.byte()), in.number()).Union());
      break;
    case ServerEvent::Pong: w.add_event(kind, wire::CreatePong(fb, static_cast<uint32_t>(in.any_int())).Union()); break;
    case ServerEvent::PlayerAway:
      w.add_event(kind, wire::CreatePlayerAway(fb, in.small(), in.byte() & 1).Union());
      break;
    case ServerEvent::NONE:
    default:
      // A kind this client does not know: the verifier passes unknown union members on.
      w.add_event(kind, wire::CreateLeft(fb).Union());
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
    w.add_event(ServerEvent::Welcome, wire::CreateWelcome(w.fb(), 1).Union());
    w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), 1000, 100).Union());
    std::vector<flatbuffers::Offset<wire::PlayerInfo>> players{player(w, 1, nullptr), player(w, 2, nullptr)};
    w.add_event(ServerEvent::Joined,
                wire::CreateJoined(w.fb(), w.text("eu 1"), 1, 1, true, 12, w.fb().CreateVector(players), w.text(""),
                                   w.text("token"), false, 5000)
                    .Union());
    const wire::Vec3 at(1, 2, 0);
    auto e = wire::CreateEntity(w.fb(), 5, w.text("mon01"), 2, 2, &at, 0, false, 0);
    w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), e).Union());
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
    std::vector<uint8_t> message;
    for (size_t frames = 1 + in.byte() % 3; frames > 0; --frames) {
      wire::FrameWriter w;
      for (size_t n = 1 + in.byte() % 8; n > 0 && in.more(); --n) add_event(w, in);
      const auto frame = w.finish(wire::Side::Relay);
      message.insert(message.end(), frame.begin(), frame.end());
    }
    deliver(std::move(message));
    step();
  }
  return 0;
}

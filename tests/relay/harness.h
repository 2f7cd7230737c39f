// Drives a relay core without sockets: builds client frames, records what the
// core sends, and decodes it into plain events for assertions.
#pragma once
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/value.h"
#include "relay/core/core.h"
#include "relay/wire/ops.h"

namespace relay_test {

namespace wire = arena::wire;
using arena::relay::ConnId;
using arena::relay::TimePoint;
using wire::Refusal;
using wire::ServerEvent;
using Bytes = std::vector<uint8_t>;

// The application version the game's catalogue (assets/GameSetting.json, "verNet") connects with:
// a raw client that means to meet the games of a room says it too.
inline constexpr std::string_view kGameVersion = "1.1";

inline std::string assets_dir() {
  const char* dir = std::getenv("ARENA_ASSETS");
#ifdef ARENA_DEFAULT_ASSETS
  return dir ? dir : ARENA_DEFAULT_ASSETS;
#else
  return dir ? dir : "assets";
#endif
}

// The game's transfer rules, from the same file the relay binary reads.
inline arena::relay::Rules game_rules() {
  std::ifstream in(assets_dir() + "/relay/rules.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto rules = arena::relay::Rules::parse(text.str(), &error);
  if (!rules) {
    std::fprintf(stderr, "cannot load the relay rules from %s: %s\n", assets_dir().c_str(), error.c_str());
    std::abort();
  }
  return *rules;
}

// The operator's config as shipped (assets/relay/relay.json), which the relay binary reads.
inline arena::relay::Config shipped_config() {
  std::ifstream in(assets_dir() + "/relay/relay.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto config = arena::relay::parse_config(text.str(), &error);
  if (!config) {
    std::fprintf(stderr, "cannot load the relay config from %s: %s\n", assets_dir().c_str(), error.c_str());
    std::abort();
  }
  return *config;
}

// One client frame holding the ops `add` puts in.
inline Bytes frame(const std::function<void(wire::FrameWriter&)>& add) {
  wire::FrameWriter w;
  add(w);
  return w.finish(wire::Side::Client);
}
// A frame of one op.
template <class Op>
Bytes frame_with(Op op) {
  wire::FrameWriter w;
  w.add(op);
  return w.finish(wire::Side::Client);
}

// A property list to write: keeps the encoded values its entries point at.
struct PropertyList {
  explicit PropertyList(const plat::net::Properties& p) {
    for (const auto& [k, v] : p) keyed.emplace_back(k, plat::net::encode_value(v));
    for (const auto& [k, v] : keyed) entries.push_back(wire::events::Property{k, v});
  }
  PropertyList(const PropertyList&) = delete;
  wire::List<wire::events::Property> list() const { return wire::List<wire::events::Property>(entries); }

  std::vector<std::pair<std::string, Bytes>> keyed;
  std::vector<wire::events::Property> entries;
};

// A frame of another protocol in the relay's own header: 'A', 'R', the protocol after this one, 'o'.
inline Bytes next_protocol_frame() {
  Bytes m = frame_with(wire::ops::Ping{1});
  m[2] = static_cast<uint8_t>(wire::kProtocol + 1);
  return m;
}

// A Hello("1.1", "eu") as clients of protocol 3 sent it: a size-prefixed FlatBuffers frame with the
// identifier "ARN1" at byte 8 and the protocol in its table. Old clients meet the relay with it.
inline Bytes protocol3_hello() {
  return {0x58, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x41, 0x52, 0x4e, 0x31, 0x00, 0x00, 0x0a, 0x00,
          0x10, 0x00, 0x06, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
          0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x04, 0x00, 0x08, 0x00,
          0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
          0x31, 0x2e, 0x31, 0x00, 0x02, 0x00, 0x00, 0x00, 0x65, 0x75, 0x00, 0x00};
}

namespace op {
namespace ops = wire::ops;
inline Bytes hello(std::string_view region = "eu", std::string_view version = kGameVersion) {
  return frame_with(ops::Hello{version, region});
}
inline Bytes nickname(std::string_view name) { return frame_with(ops::SetNickname{name}); }
inline Bytes join(std::string_view room, uint8_t max = 12) { return frame_with(ops::JoinRoom{room, max}); }
inline Bytes leave() { return frame_with(ops::LeaveRoom{}); }
inline Bytes props(int32_t player, const plat::net::Properties& p) {
  const PropertyList list(p);
  return frame_with(ops::SetProperties{player, list.list()});
}
inline void add_create(wire::FrameWriter& w, int32_t id, std::string_view path, bool room_entity = false,
                       const Bytes& data = {}, wire::Vec3 pos = wire::Vec3{1, 2, 0}, float rotation = 0) {
  w.add(ops::Create{id, path, pos, rotation, room_entity, 0, false, data});
}
inline Bytes create(int32_t id, std::string_view path, bool room_entity = false, const Bytes& data = {}) {
  return frame([&](wire::FrameWriter& w) { add_create(w, id, path, room_entity, data); });
}
// A creation of an own entity at `pos`, turned by `rotation` degrees.
inline Bytes create_at(int32_t id, std::string_view path, wire::Vec3 pos, float rotation = 0) {
  return frame([&](wire::FrameWriter& w) { add_create(w, id, path, false, {}, pos, rotation); });
}
inline Bytes destroy(int32_t id) { return frame_with(ops::Destroy{id}); }
inline Bytes destroy_created() { return frame_with(ops::DestroyCreated{}); }
inline Bytes send(int32_t id, std::string_view name, wire::SendTarget target = wire::SendTarget::All,
                  const Bytes& args = {}) {
  return frame_with(ops::Send{id, name, target, args});
}
inline Bytes stream(int32_t id, const Bytes& values) { return frame_with(ops::Stream{id, values}); }
inline Bytes transfer(int32_t id, int32_t owner) { return frame_with(ops::Transfer{id, owner}); }
inline Bytes set_master(int32_t player) { return frame_with(ops::SetMaster{player}); }
inline Bytes load_scene(std::string_view name) { return frame_with(ops::LoadScene{name}); }
inline Bytes background(bool on, uint32_t ms) { return frame_with(ops::Background{on, ms}); }
inline Bytes ping(uint32_t stamp = 7) { return frame_with(ops::Ping{stamp}); }
inline Bytes rejoin(std::string_view room, std::string_view token) { return frame_with(ops::Rejoin{room, token}); }
inline Bytes more_ids() { return frame_with(ops::MoreIds{}); }
// An op whose body the caller wrote, as it stands (for bodies the views would never write).
inline void add_body(wire::FrameWriter& w, wire::ClientOp kind, std::initializer_list<uint8_t> body) {
  w.begin(static_cast<uint8_t>(kind));
  w.body().assign(body);
  w.end();
}
}  // namespace op

inline Bytes values(const plat::net::ValueList& v) { return plat::net::encode_values(v); }

// One relay event, flattened for assertions.
struct Ev {
  ServerEvent type = ServerEvent::NONE;
  int32_t id = -1;  // entity id (Created, Destroyed, Message, StreamState, OwnerChanged, Refused)
  // player (Joined: you, PlayerEntered/Left, MasterChanged, PropertiesChanged, CreatedDestroyed)
  int32_t number = 0;
  int32_t other = 0;      // Joined: master; OwnerChanged: owner; Message: sender; Created: owner
  int32_t creator = 0;    // Created
  plat::Vec3 position;    // Created
  float rotation = 0;     // Created, degrees
  bool created = false;   // Joined; PlayerAway: away
  bool rejoined = false;  // Joined: back in a kept seat
  std::string token;      // Joined: the seat's token
  int count = 0;          // Joined: most players; IdBlock: ids in the block
  std::string text;       // room, path, message name, scene
  Refusal reason = Refusal::None;
  std::vector<std::pair<std::string, int>> rooms;  // RoomList: name, players
  std::vector<int32_t> players;                    // Joined: numbers in order
  plat::net::Properties props;                     // PropertiesChanged; Joined and PlayerEntered: "<number>.<key>"
  plat::net::ValueList values;                     // Message args, StreamState values, Created data
  bool gathered = false;                           // StreamState: one of a StreamStates event's
};

class Recorder : public arena::relay::Sink {
 public:
  // The core hands out chunks of events; a socket puts the relay's header before the chunks of one
  // message, so each recorded chunk becomes the whole frame a client would read.
  void send(ConnId to, const wire::SharedBytes& chunk) override {
    frames[to].push_back(wire::frame_of(wire::Side::Relay, *chunk));
  }
  void close(ConnId conn, uint16_t code, std::string_view reason) override {
    closed[conn] = {code, std::string(reason)};
  }
  void refused(ConnId conn, Refusal why, std::string_view) override { refusals.emplace_back(conn, why); }

  std::map<ConnId, std::vector<Bytes>> frames;
  std::map<ConnId, std::pair<uint16_t, std::string>> closed;
  std::vector<std::pair<ConnId, Refusal>> refusals;
};

std::vector<Ev> decode(const std::vector<Bytes>& frames);

class Harness {
 public:
  explicit Harness(arena::relay::Config config = {}) : core(std::move(config), game_rules(), sink) {}

  // A connection that said Hello (and is in the lobby).
  ConnId connect(std::string_view region = "eu", std::string_view version = kGameVersion) {
    const ConnId c = core.open(now);
    in(c, op::hello(region, version));
    return c;
  }
  // A connection in `room`; returns it, its player number in *number.
  ConnId joined(std::string_view room, std::string_view nick = "p", int32_t* number = nullptr) {
    const ConnId c = connect();
    in(c, op::nickname(nick));
    in(c, op::join(room));
    const auto evs = take(c);
    for (const auto& e : evs)
      if (e.type == ServerEvent::Joined && number) *number = e.number;
    for (const auto& e : evs)
      if (e.type == ServerEvent::IdBlock) first_id[c] = e.id;
    return c;
  }
  void in(ConnId c, const Bytes& message) { core.receive(c, message, now); }
  void advance(std::chrono::milliseconds dt) {
    now += dt;
    core.tick(now);
  }
  // Decoded events sent to `c` since the last take, the rooms' waiting streams flushed first.
  std::vector<Ev> take(ConnId c) {
    core.flush_streams();
    auto evs = decode(sink.frames[c]);
    sink.frames[c].clear();
    return evs;
  }
  void drain() { sink.frames.clear(); }

  TimePoint now{std::chrono::seconds(1000)};
  Recorder sink;
  arena::relay::Core core;
  std::map<ConnId, int32_t> first_id;  // first id of each joined connection's block
};

// Test names from a case's `what`.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

// Events of one type.
inline std::vector<Ev> of(const std::vector<Ev>& evs, ServerEvent type) {
  std::vector<Ev> out;
  for (const auto& e : evs)
    if (e.type == type) out.push_back(e);
  return out;
}

// Every event a raw client (tests/relay/raw_client.h) receives up to and including the first of
// `type`; all of them if it closes first.
template <typename Client>
std::vector<Ev> until(Client& c, ServerEvent type) {
  std::vector<Ev> out;
  while (auto m = c.read()) {
    for (const auto& e : decode({*m})) out.push_back(e);
    if (!of(out, type).empty()) break;
  }
  return out;
}

}  // namespace relay_test

// libFuzzer target: the relay's reader of client messages and everything behind it, and the
// readers of the compact encoding on both sides.
//
// The first byte picks how the rest is used:
//   0      raw bytes, as a hostile client would send them to the relay;
//   1      a script of well-formed operations (so the rules behind the reader are reached);
//   2      such a script's frame with fuzz bytes XORed in (near-valid frames);
//   3      the rest as one payload: whatever the relay's payload check accepts,
//          FlexBuffers' own verifier must accept too;
//   4      the rest as a StreamStates event's body, as a client reads it from a
//          hostile relay: whatever the reader accepts must gather and read back
//          to the same entities;
//   5, 6   the next byte as an event (5) or op (6) kind, the rest as its body, read by
//          that kind's reader;
//   7, 8   the rest as a whole frame of the relay's events (7, read by a client) or of a
//          client's ops (8, read by OpsReader).
// In 0, 7 and 8 a next byte that is even puts the right header before the rest, so that
// the items behind it are reached without the fuzzer first guessing the header.
// In 5 to 8, whatever a reader accepts must write back (by its view) to bytes that the
// same reader accepts and that write back to themselves: a reader hands out nothing
// that its writer could not say.
// In 0 to 2 two players are already in a room when the input arrives. Whatever comes in,
// the relay must not crash, every event it sends must read with its kind's reader, and
// every number it passes on (positions, rotations, payload floats) must be finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../harness.h"
#include "flatbuffers/flexbuffers.h"
#include "relay/wire/events.h"
#include "relay/wire/ops.h"

namespace {

using namespace relay_test;
namespace events = wire::events;
namespace ops = wire::ops;

// A payload the relay passed on must pass its own checks (so holds no NaN or infinity).
void check_passed_on(std::span<const uint8_t> payload, bool list) {
  const size_t any = size_t{1} << 20;
  if ((list ? wire::check_value_list(payload, any) : wire::check_value(payload, any)) != Refusal::None)
    __builtin_trap();
}
void check_passed_on(const events::Properties& props) {
  for (const events::Property p : props) check_passed_on(p.value, false);
}
void check_finite(wire::Vec3 v) {
  if (!(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))) __builtin_trap();
}

// What the relay sends, seen through the readers its clients use.
struct PassedOn {
  void operator()(const events::Created& e) {
    check_finite(e.position);
    if (!std::isfinite(e.rotation)) __builtin_trap();
    check_passed_on(e.data, true);
  }
  void operator()(const events::StreamState& e) { check_passed_on(e.values, true); }
  void operator()(const events::StreamStates& e) {
    auto states = e.entities;
    int32_t id = 0;
    std::span<const uint8_t> values;
    while (states.next(&id, &values)) check_passed_on(values, true);
  }
  void operator()(const events::Message& e) { check_passed_on(e.args, true); }
  void operator()(const events::PropertiesChanged& e) { check_passed_on(e.props); }
  void operator()(const events::PlayerEntered& e) { check_passed_on(e.player.props); }
  void operator()(const events::Joined& e) {
    for (const events::Player p : e.players) check_passed_on(p.props);
  }
  template <class Other>
  void operator()(const Other&) {}
};

class Checker : public arena::relay::Sink {
 public:
  void send(ConnId, const wire::SharedBytes& chunk) override {
    // The socket layer puts the header before the chunks of one message.
    const Bytes frame = wire::frame_of(wire::Side::Relay, *chunk);
    if (reader.read(frame) != Refusal::None) __builtin_trap();  // the relay wrote a frame its clients would drop
    for (const wire::Item& item : reader.items())
      if (events::visit_event(item, PassedOn{})) __builtin_trap();  // an event its clients would drop
  }
  void close(ConnId, uint16_t, std::string_view) override {}
  wire::MessageReader reader{wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20}};
};

// Builds well-formed operations from script bytes.
Bytes script_frame(const uint8_t* p, size_t n, int32_t first_id) {
  wire::FrameWriter w;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < n ? p[i++] : 0; };
  const char* paths[] = {"Player", "Hero/Hero0", "mon01", "Wood", "Home/Fram", ""};
  // Four script bytes as a float's bits, so NaNs and infinities come up.
  auto bits = [&]() {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(next()) << (8 * k);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  };
  // Up to 63 script bytes as they are, a payload for the checks to take apart.
  auto raw = [&]() {
    const size_t len = std::min<size_t>(next() % 64, n - i);
    Bytes b(p + i, p + i + len);
    i += len;
    return b;
  };
  while (i < n && w.count() < 64) {
    const uint8_t kind = next() % 15;
    const int32_t id = first_id + (next() % 8) - 2;
    switch (kind) {
      case 0:
        op::add_create(w, id, paths[next() % 6], next() & 1, values({plat::net::Value(static_cast<int32_t>(next()))}));
        break;
      case 1: w.add(ops::Destroy{id}); break;
      case 2: w.add(ops::Transfer{id, next() % 4}); break;
      case 3: w.add(ops::Stream{id, values({plat::net::Value(static_cast<float>(next()))})}); break;
      case 4: w.add(ops::Send{id, "Del", static_cast<wire::SendTarget>(next() & 1), {}}); break;
      case 5: w.add(ops::SetMaster{next() % 4}); break;
      case 6: w.add(ops::DestroyCreated{}); break;
      case 7: w.add(ops::LeaveRoom{}); break;
      case 8: w.add(ops::JoinRoom{next() & 1 ? "eu 1" : "eu 2", next()}); break;
      case 9: w.add(ops::MoreIds{}); break;
      case 10: {
        const Bytes value = plat::net::encode_value(next() & 1 ? plat::net::Value(bits())
                                                               : plat::net::Value(static_cast<int32_t>(next())));
        const events::Property color{"color", value};
        w.add(ops::SetProperties{next() % 4, wire::List<events::Property>({&color, 1})});
        break;
      }
      case 11: {
        const wire::Vec3 at{bits(), bits(), bits()};
        const float rotation = bits();
        const char* path = paths[next() % 6];
        const Bytes d = values({plat::net::Value(bits())});
        w.add(ops::Create{id, path, at, rotation, static_cast<bool>(next() & 1), 0, false, d});
        break;
      }
      case 12: {
        const Bytes v = next() & 1 ? raw() : values({plat::net::Value(plat::Vec3{bits(), bits(), bits()})});
        w.add(ops::Stream{id, v});
        break;
      }
      case 13: w.add(ops::Send{id, "SAMM", wire::SendTarget::AllViaServer, raw()}); break;
      default: w.add(ops::LoadScene{"room_game"}); break;
    }
  }
  return w.finish(wire::Side::Client);
}

// Mode 4: the rest as a StreamStates body.
void read_stream_states(const uint8_t* p, size_t n) {
  const Bytes body(p, p + n);
  auto entities = [](std::span<const uint8_t> b) {
    wire::StreamStatesReader states(b);
    std::vector<std::pair<int32_t, Bytes>> out;
    int32_t id = 0;
    std::span<const uint8_t> v;
    const uint8_t* end = b.data();
    while (states.next(&id, &v)) {
      if (!out.empty() && id <= out.back().first) __builtin_trap();  // ids must rise
      if (id < 0) __builtin_trap();                                  // no entity without a network id
      out.emplace_back(id, Bytes(v.begin(), v.end()));
      end = v.data() + v.size();
    }
    if (states.error() && !out.empty()) __builtin_trap();                 // a refused event hands out nothing
    if (!states.error() && end != b.data() + b.size()) __builtin_trap();  // an accepted one uses every byte
    return std::make_pair(states.error() == nullptr, out);
  };
  const auto [ok, read] = entities(body);
  if (!ok) return;
  wire::GatheredStreams again;
  for (const auto& [id, v] : read) again.add(id, v);
  wire::FrameWriter w;
  again.write(w);
  const Bytes frame = w.finish(wire::Side::Relay);
  wire::MessageReader reader(wire::Side::Relay, {1u << 20, 16});
  if (reader.read(frame) != Refusal::None || reader.items().size() != 1) __builtin_trap();
  const auto [ok2, read2] = entities(reader.items()[0].body);
  if (!ok2 || read2 != read) __builtin_trap();
}

// ---- modes 5 to 8: what a reader accepts, its writer says again

using wire::body_of;

template <class View>
concept HasFields = requires(View v, wire::Put& p) {
  v.fields(p);
};

// An event the reader accepted: written again, read again, written again to the same bytes.
struct WritesBack {
  template <class View>
  void operator()(const View& view) {
    if constexpr (HasFields<View>) {
      const Bytes again = body_of(view);
      View reread;
      if (events::read(again, &reread)) __builtin_trap();
      if (body_of(reread) != again) __builtin_trap();
    } else {
      // StreamStates: its entities gathered again read back the same.
      auto states = view.entities;
      wire::GatheredStreams g;
      int32_t id = 0, last = -1;
      std::span<const uint8_t> v;
      while (states.next(&id, &v)) {
        if (id <= last) __builtin_trap();
        last = id;
        g.add(id, v);
      }
      wire::FrameWriter w;
      g.write(w);
      const Bytes chunk = w.finish_chunk();
      wire::MessageReader reader(wire::Side::Relay, {1u << 20, 16});
      const Bytes frame = wire::frame_of(wire::Side::Relay, chunk);
      if (reader.read(frame) != Refusal::None) __builtin_trap();
      if (events::visit_event(reader.items().at(0), [](const auto&) {})) __builtin_trap();
    }
  }
};

void op_writes_back(const ops::Any& op) {
  std::visit(
      [](auto view) {
        using View = decltype(view);
        const Bytes again = body_of(view);
        ops::Any reread;
        if (ops::read(View::kOp, again, &reread)) __builtin_trap();
        const View* same = std::get_if<View>(&reread);
        if (!same || body_of(*same) != again) __builtin_trap();
      },
      op);
}

void read_item(bool event, const uint8_t* p, size_t n) {
  if (n == 0) return;
  const Bytes body(p + 1, p + n);  // a buffer of its own: a read past it is a read past the allocation
  if (event) {
    const auto kind = static_cast<wire::ServerEvent>(p[0] % (static_cast<int>(wire::ServerEvent::MAX) + 2));
    events::visit_event(kind, body, WritesBack{});
  } else {
    const auto kind = static_cast<wire::ClientOp>(p[0] % (static_cast<int>(wire::ClientOp::MAX) + 2));
    ops::Any op;
    if (!ops::read(kind, body, &op)) {
      if (ops::kind_of(op) != kind) __builtin_trap();
      op_writes_back(op);
    }
  }
}

// The message of modes 0, 7 and 8: after a byte that says whether, the right header and the rest.
Bytes message_of(wire::Side side, const uint8_t* p, size_t n) {
  if (n == 0) return {};
  if (p[0] & 1) return Bytes(p + 1, p + n);
  return wire::frame_of(side, {p + 1, n - 1});
}

void read_frame(bool events_frame, const uint8_t* p, size_t n) {
  const Bytes message = message_of(events_frame ? wire::Side::Relay : wire::Side::Client, p, n);
  const wire::ReaderLimits limits{1u << 20, 64};
  if (events_frame) {
    wire::MessageReader reader(wire::Side::Relay, limits);
    if (reader.read(message) != Refusal::None) return;
    for (const wire::Item& item : reader.items()) {
      if (item.kind == 0 || item.kind > static_cast<uint8_t>(wire::ServerEvent::MAX)) __builtin_trap();
      events::visit_event(item, WritesBack{});
    }
    return;
  }
  ops::OpsReader reader(limits);
  const Refusal r = reader.read(message);
  if (r != Refusal::None) {
    if (!reader.ops().empty() || !reader.why()) __builtin_trap();  // a refused frame hands out nothing
    return;
  }
  // Every op of an accepted frame, written again into one frame, reads as the same ops.
  wire::FrameWriter w;
  for (const ops::Any& op : reader.ops()) {
    op_writes_back(op);
    std::visit([&](auto view) { w.add(view); }, op);
  }
  const Bytes again = w.finish(wire::Side::Client);
  ops::OpsReader second(limits);
  if (second.read(again) != Refusal::None || second.ops().size() != reader.ops().size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const arena::relay::Rules rules = game_rules();
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 9;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (mode) {
    case 3: {
      const size_t any = size_t{1} << 20;
      if (n == 0 || n > any || wire::check_value({rest, n}, any) != Refusal::None) return 0;
      const wire::AlignedCopy copy({rest, n});
      if (!flexbuffers::VerifyBuffer(copy.data(), copy.size()))
        __builtin_trap();  // the check let through a bad payload
      return 0;
    }
    case 4: read_stream_states(rest, n); return 0;
    case 5: read_item(true, rest, n); return 0;
    case 6: read_item(false, rest, n); return 0;
    case 7: read_frame(true, rest, n); return 0;
    case 8: read_frame(false, rest, n); return 0;
    default: break;
  }
  Checker sink;
  arena::relay::Core core(arena::relay::Config{}, rules, sink);
  const TimePoint now{std::chrono::seconds(1)};
  ConnId players[2];
  for (auto& c : players) {
    c = core.open(now);
    core.receive(c, op::hello(), now);
    core.receive(c, op::join("eu 1"), now);
  }
  if (mode == 0) {
    core.receive(players[1], message_of(wire::Side::Client, rest, n), now);
  } else {
    // Player 2's first id: the relay grants blocks in joining order.
    const int32_t first = 1 + core.config().limits.id_block;
    Bytes frame = script_frame(rest, n, first);
    if (mode == 2)
      for (size_t i = 0; i < n && i < frame.size(); ++i) frame[(i * 7919) % frame.size()] ^= rest[i];
    core.receive(players[1], frame, now);
    core.receive(players[0], frame, now);
  }
  core.tick(now + std::chrono::seconds(1));
  return 0;
}

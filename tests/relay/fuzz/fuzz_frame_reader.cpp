// libFuzzer target: the relay's reader of client messages and everything behind it.
//
// The first byte picks how the rest is used:
//   0      raw bytes, as a hostile client would send them;
//   1      a script of well-formed operations (so the rules behind the reader are reached);
//   2      such a script's frame with fuzz bytes XORed in (near-valid frames);
//   3      the rest as one payload: whatever the relay's payload check accepts,
//          FlexBuffers' own verifier must accept too;
//   4      the rest as a StreamStates event's heads and values, as a client reads
//          it from a hostile relay: whatever the reader accepts must gather and
//          read back to the same entities.
// Two players are already in a room when the input arrives. Whatever comes in,
// the relay must not crash, every frame it sends must verify, and every number
// it passes on (positions, rotations, payload floats) must be finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../harness.h"
#include "flatbuffers/flexbuffers.h"

namespace {

using namespace relay_test;

// A payload the relay passed on must pass its own checks (so holds no NaN or infinity).
void check_passed_on(std::span<const uint8_t> payload, bool list) {
  const size_t any = size_t{1} << 20;
  if ((list ? wire::check_value_list(payload, any) : wire::check_value(payload, any)) != Refusal::None)
    __builtin_trap();
}
void check_passed_on(const flatbuffers::Vector<flatbuffers::Offset<wire::Property>>* props) {
  if (!props) return;
  for (const auto* p : *props) check_passed_on(wire::bytes_of(p->value()), false);
}

class Checker : public arena::relay::Sink {
 public:
  void send(ConnId, const wire::SharedBytes& f) override {
    if (reader.read(*f) != Refusal::None) __builtin_trap();  // the relay wrote a frame its clients would drop
    for (const auto* frame : reader.frames()) {
      if (!frame->events_type()) continue;
      for (flatbuffers::uoffset_t i = 0; i < frame->events_type()->size(); ++i) {
        const void* ev = frame->events()->Get(i);
        switch (static_cast<ServerEvent>(frame->events_type()->Get(i))) {
          case ServerEvent::Created: {
            const auto* e = static_cast<const wire::Created*>(ev)->entity();
            const auto* at = e->position();
            if (at && !(std::isfinite(at->x()) && std::isfinite(at->y()) && std::isfinite(at->z()))) __builtin_trap();
            if (!std::isfinite(e->rotation())) __builtin_trap();
            check_passed_on(wire::bytes_of(e->data()), true);
            break;
          }
          case ServerEvent::StreamState:
            check_passed_on(wire::bytes_of(static_cast<const wire::StreamState*>(ev)->values()), true);
            break;
          case ServerEvent::StreamStates: {
            const auto* s = static_cast<const wire::StreamStates*>(ev);
            wire::StreamStatesReader states(*s);
            if (states.error()) __builtin_trap();  // clients would drop every update in it
            int32_t id = 0;
            std::span<const uint8_t> values;
            while (states.next(&id, &values)) check_passed_on(values, true);
            break;
          }
          case ServerEvent::Message:
            check_passed_on(wire::bytes_of(static_cast<const wire::Message*>(ev)->args()), true);
            break;
          case ServerEvent::PropertiesChanged:
            check_passed_on(static_cast<const wire::PropertiesChanged*>(ev)->props());
            break;
          default: break;
        }
      }
    }
  }
  void close(ConnId, uint16_t, std::string_view) override {}
  wire::MessageReader reader{wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20, 1u << 16}};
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
      case 1: w.add_op(wire::ClientOp::Destroy, wire::CreateDestroy(w.fb(), id).Union()); break;
      case 2: w.add_op(wire::ClientOp::Transfer, wire::CreateTransfer(w.fb(), id, next() % 4).Union()); break;
      case 3: {
        auto v = w.payload(values({plat::net::Value(static_cast<float>(next()))}));
        w.add_op(wire::ClientOp::Stream, wire::CreateStream(w.fb(), id, v).Union());
        break;
      }
      case 4: {
        auto nm = w.text("Del");
        w.add_op(wire::ClientOp::Send,
                 wire::CreateSend(w.fb(), id, nm, static_cast<wire::SendTarget>(next() & 1)).Union());
        break;
      }
      case 5: w.add_op(wire::ClientOp::SetMaster, wire::CreateSetMaster(w.fb(), next() % 4).Union()); break;
      case 6: w.add_op(wire::ClientOp::DestroyCreated, wire::CreateDestroyCreated(w.fb()).Union()); break;
      case 7: w.add_op(wire::ClientOp::LeaveRoom, wire::CreateLeaveRoom(w.fb()).Union()); break;
      case 8:
        w.add_op(wire::ClientOp::JoinRoom,
                 wire::CreateJoinRoom(w.fb(), w.text(next() & 1 ? "eu 1" : "eu 2"), next()).Union());
        break;
      case 9: w.add_op(wire::ClientOp::MoreIds, wire::CreateMoreIds(w.fb()).Union()); break;
      case 10: {
        std::vector<flatbuffers::Offset<wire::Property>> list{wire::CreateProperty(
            w.fb(), w.text("color"),
            w.payload(plat::net::encode_value(next() & 1 ? plat::net::Value(bits())
                                                         : plat::net::Value(static_cast<int32_t>(next())))))};
        auto vec = w.fb().CreateVector(list);
        w.add_op(wire::ClientOp::SetProperties, wire::CreateSetProperties(w.fb(), next() % 4, vec).Union());
        break;
      }
      case 11: {
        const wire::Vec3 at(bits(), bits(), bits());
        const float rotation = bits();
        auto path = w.text(paths[next() % 6]);
        auto d = w.payload(values({plat::net::Value(bits())}));
        w.add_op(wire::ClientOp::Create,
                 wire::CreateCreate(w.fb(), id, path, &at, rotation, next() & 1, 0, false, d).Union());
        break;
      }
      case 12: {
        auto v = w.payload(next() & 1 ? raw() : values({plat::net::Value(plat::Vec3{bits(), bits(), bits()})}));
        w.add_op(wire::ClientOp::Stream, wire::CreateStream(w.fb(), id, v).Union());
        break;
      }
      case 13: {
        auto nm = w.text("SAMM");
        auto a = w.payload(raw());
        w.add_op(wire::ClientOp::Send, wire::CreateSend(w.fb(), id, nm, wire::SendTarget::AllViaServer, a).Union());
        break;
      }
      default: w.add_op(wire::ClientOp::LoadScene, wire::CreateLoadScene(w.fb(), w.text("room_game")).Union()); break;
    }
  }
  return w.finish(wire::Side::Client);
}

// Mode 4: the second byte says how many of the rest are heads; the others are values.
void read_stream_states(const uint8_t* p, size_t n) {
  if (n == 0) return;
  const size_t split = std::min<size_t>(p[0], n - 1);
  wire::FrameWriter w;
  auto heads = w.fb().CreateVector(p + 1, split);
  auto vals = w.fb().CreateVector(p + 1 + split, n - 1 - split);
  w.add_event(ServerEvent::StreamStates, wire::CreateStreamStates(w.fb(), heads, vals).Union());
  const Bytes frame = w.finish(wire::Side::Relay);
  auto entities = [](const Bytes& f) {
    wire::MessageReader reader(wire::Side::Relay, {});
    if (reader.read(f) != Refusal::None) __builtin_trap();
    wire::StreamStatesReader states(*reader.frames()[0]->events()->GetAs<wire::StreamStates>(0));
    std::vector<std::pair<int32_t, Bytes>> out;
    int32_t id = 0;
    std::span<const uint8_t> v;
    size_t bytes = 0;
    while (states.next(&id, &v)) {
      if (!out.empty() && id <= out.back().first) __builtin_trap();  // ids must rise
      out.emplace_back(id, Bytes(v.begin(), v.end()));
      bytes += v.size();
    }
    if (states.error() && !out.empty()) __builtin_trap();  // a refused event hands out nothing
    if (!states.error() &&
        bytes != wire::bytes_of(reader.frames()[0]->events()->GetAs<wire::StreamStates>(0)->values()).size())
      __builtin_trap();  // an accepted one hands out every value byte
    return std::make_pair(states.error() == nullptr, out);
  };
  const auto [ok, read] = entities(frame);
  if (!ok) return;
  wire::GatheredStreams again;
  for (const auto& [id, v] : read) again.add(id, v);
  wire::FrameWriter w2;
  again.write(w2);
  const auto [ok2, read2] = entities(w2.finish(wire::Side::Relay));
  if (!ok2 || read2 != read) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const arena::relay::Rules rules = game_rules();
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 5;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  if (mode == 4) {
    read_stream_states(rest, n);
    return 0;
  }
  if (mode == 3) {
    const size_t any = size_t{1} << 20;
    if (n == 0 || n > any || wire::check_value({rest, n}, any) != Refusal::None) return 0;
    const wire::AlignedCopy copy({rest, n});
    if (!flexbuffers::VerifyBuffer(copy.data(), copy.size())) __builtin_trap();  // the check let through a bad payload
    return 0;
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
    core.receive(players[1], {rest, n}, now);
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

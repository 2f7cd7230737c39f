// libFuzzer target: the relay's reader of client messages and everything behind it.
//
// The first byte picks how the rest is used:
//   0      raw bytes, as a hostile client would send them;
//   1      a script of well-formed operations (so the rules behind the reader are reached);
//   2      such a script's frame with fuzz bytes XORed in (near-valid frames).
// Two players are already in a room when the input arrives. Whatever comes in,
// the relay must not crash, and every frame it sends must verify.
#include <cstddef>
#include <cstdint>

#include "../harness.h"

namespace {

using namespace relay_test;

class Checker : public arena::relay::Sink {
 public:
  void send(ConnId, const wire::SharedBytes& f) override {
    if (reader.read(*f) != Refusal::None) __builtin_trap();  // the relay wrote a frame its clients would drop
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
  while (i < n && w.count() < 64) {
    const uint8_t kind = next() % 12;
    const int32_t id = first_id + (next() % 8) - 2;
    switch (kind) {
      case 0: op::add_create(w, id, paths[next() % 6], next() & 1, values({plat::net::Value(static_cast<int32_t>(next()))})); break;
      case 1: w.add_op(wire::ClientOp::Destroy, wire::CreateDestroy(w.fb(), id).Union()); break;
      case 2: w.add_op(wire::ClientOp::Transfer, wire::CreateTransfer(w.fb(), id, next() % 4).Union()); break;
      case 3: {
        auto v = w.payload(values({plat::net::Value(static_cast<float>(next()))}));
        w.add_op(wire::ClientOp::Stream, wire::CreateStream(w.fb(), id, v).Union());
        break;
      }
      case 4: {
        auto nm = w.text("Del");
        w.add_op(wire::ClientOp::Send, wire::CreateSend(w.fb(), id, nm, static_cast<wire::SendTarget>(next() & 1)).Union());
        break;
      }
      case 5: w.add_op(wire::ClientOp::SetMaster, wire::CreateSetMaster(w.fb(), next() % 4).Union()); break;
      case 6: w.add_op(wire::ClientOp::DestroyCreated, wire::CreateDestroyCreated(w.fb()).Union()); break;
      case 7: w.add_op(wire::ClientOp::LeaveRoom, wire::CreateLeaveRoom(w.fb()).Union()); break;
      case 8: w.add_op(wire::ClientOp::JoinRoom, wire::CreateJoinRoom(w.fb(), w.text(next() & 1 ? "eu 1" : "eu 2"), next()).Union()); break;
      case 9: w.add_op(wire::ClientOp::MoreIds, wire::CreateMoreIds(w.fb()).Union()); break;
      case 10: {
        std::vector<flatbuffers::Offset<wire::Property>> list{
            wire::CreateProperty(w.fb(), w.text("color"), w.payload(plat::net::encode_value(plat::net::Value(static_cast<int32_t>(next())))))};
        auto vec = w.fb().CreateVector(list);
        w.add_op(wire::ClientOp::SetProperties, wire::CreateSetProperties(w.fb(), next() % 4, vec).Union());
        break;
      }
      default: w.add_op(wire::ClientOp::LoadScene, wire::CreateLoadScene(w.fb(), w.text("room_game")).Union()); break;
    }
  }
  return w.finish(wire::Side::Client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const arena::relay::Rules rules = game_rules();
  if (size < 1) return 0;
  Checker sink;
  arena::relay::Core core(arena::relay::Config{}, rules, sink);
  const TimePoint now{std::chrono::seconds(1)};
  ConnId players[2];
  for (auto& c : players) {
    c = core.open(now);
    core.receive(c, op::hello(), now);
    core.receive(c, op::join("eu 1"), now);
  }
  const uint8_t mode = data[0] % 3;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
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

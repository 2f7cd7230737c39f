// The frame reader and payload checks: every untrusted message passes here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "flatbuffers/flexbuffers.h"

#include "harness.h"

namespace relay_test {
namespace {

using plat::net::Value;
using plat::net::ValueList;

Bytes two_frames() {
  Bytes m = op::ping(1);
  const Bytes second = op::ping(2);
  m.insert(m.end(), second.begin(), second.end());
  return m;
}

Bytes relay_frame() {
  wire::FrameWriter w;
  w.add_event(ServerEvent::Pong, wire::CreatePong(w.fb(), 3).Union());
  return w.finish(wire::Side::Relay);
}

struct ReadCase {
  const char* what;
  std::function<Bytes()> message;
  Refusal expected;
  size_t frames;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTest, ReadsWholeMessagesOrNothing) {
  const auto& tc = GetParam();
  wire::MessageReader reader(wire::Side::Client, wire::ReaderLimits{4096, 16, 8});
  const Bytes m = tc.message();
  EXPECT_EQ(reader.read(m), tc.expected) << tc.what;
  EXPECT_EQ(reader.frames().size(), tc.frames) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, ReaderTest,
    ::testing::Values(ReadCase{"one frame", [] { return op::ping(); }, Refusal::None, 1},
                      ReadCase{"two frames in one message", two_frames, Refusal::None, 2},
                      ReadCase{"empty", [] { return Bytes{}; }, Refusal::Malformed, 0},
                      ReadCase{"shorter than a frame header", [] { return Bytes{8, 0, 0, 0, 1, 2}; },
                               Refusal::Malformed, 0},
                      ReadCase{"over the size limit", [] { return Bytes(5000, 0); }, Refusal::Malformed, 0},
                      ReadCase{"size prefix beyond the message",
                               [] {
                                 Bytes m = op::ping();
                                 m[0] = 0xff;
                                 return m;
                               },
                               Refusal::Malformed, 0},
                      ReadCase{"wrong file identifier",
                               [] {
                                 Bytes m = op::ping();
                                 m[8] = 'X';
                                 return m;
                               },
                               Refusal::Malformed, 0},
                      ReadCase{"truncated frame",
                               [] {
                                 Bytes m = op::join("eu 1");
                                 m.resize(m.size() - 8);
                                 const uint32_t body = static_cast<uint32_t>(m.size() - 4);
                                 std::memcpy(m.data(), &body, 4);
                                 return m;
                               },
                               Refusal::Malformed, 0},
                      ReadCase{"good frame followed by garbage",
                               [] {
                                 Bytes m = op::ping();
                                 m.insert(m.end(), {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
                                 return m;
                               },
                               Refusal::Malformed, 0},
                      ReadCase{"relay events sent by a client", relay_frame, Refusal::Malformed, 0},
                      ReadCase{"more ops than a frame may hold",
                               [] {
                                 return frame([](wire::FrameWriter& w) {
                                   for (int i = 0; i < 17; ++i)
                                     w.add_op(wire::ClientOp::Ping, wire::CreatePing(w.fb(), 1).Union());
                                 });
                               },
                               Refusal::Malformed, 0},
                      ReadCase{"another protocol version",
                               [] {
                                 flatbuffers::FlatBufferBuilder fb;
                                 fb.FinishSizePrefixed(wire::CreateFrame(fb, 99), wire::FrameIdentifier());
                                 return Bytes(fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
                               },
                               Refusal::ProtocolMismatch, 0}),
    CaseName());

TEST(Reader, MisalignedMessagesAreReadFromACopy) {
  const Bytes m = op::join("eu 1");
  std::vector<uint8_t> storage(m.size() + 1);
  std::memcpy(storage.data() + 1, m.data(), m.size());
  wire::MessageReader reader(wire::Side::Client, {});
  ASSERT_EQ(reader.read({storage.data() + 1, m.size()}), Refusal::None);
  const auto* join = reader.frames()[0]->ops()->GetAs<wire::JoinRoom>(0);
  EXPECT_EQ(wire::text_of(join->name()), "eu 1");
}

struct PayloadCase {
  const char* what;
  Bytes payload;
  Refusal as_list;
  Refusal as_value;
};
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.what; }

// A payload written straight with FlexBuffers, for shapes the game's codec never writes.
Bytes flex(const std::function<void(flexbuffers::Builder&)>& write) {
  flexbuffers::Builder b;
  write(b);
  b.Finish();
  return b.GetBuffer();
}
Bytes flex_list(const std::function<void(flexbuffers::Builder&)>& write) {
  return flex([&](flexbuffers::Builder& b) { b.Vector([&] { write(b); }); });
}

// A list whose `refs` elements all point at one vector of `ints` integers.
Bytes shared_vector(int refs, int ints) {
  return flex_list([&](flexbuffers::Builder& b) {
    b.Vector([&] {
      for (int i = 0; i < ints; ++i) b.Int(i);
    });
    const auto shared = b.LastValue();
    for (int i = 1; i < refs; ++i) b.ReuseValue(shared);
  });
}

// A list of `maps` maps that share one key of `key_bytes` bytes.
Bytes maps_sharing_a_key(int maps, size_t key_bytes) {
  const std::string key(key_bytes, 'k');
  return flex_list([&](flexbuffers::Builder& b) {
    for (int i = 0; i < maps; ++i) b.Map([&] { b.Int(key.c_str(), i); });
  });
}

// `depth` lists one inside the other around a string or an integer; strings
// count as one more level of nesting.
Bytes nested(int depth, bool string) {
  return flex([&](flexbuffers::Builder& b) {
    std::function<void(int)> nest = [&](int d) {
      if (d > 0)
        b.Vector([&] { nest(d - 1); });
      else if (string)
        b.String("x");
      else
        b.Int(1);
    };
    nest(depth);
  });
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, ChecksShapeSizeFinitenessAndCost) {
  const auto& tc = GetParam();
  EXPECT_EQ(wire::check_value_list(tc.payload, 4096), tc.as_list) << tc.what;
  EXPECT_EQ(wire::check_value(tc.payload, 4096), tc.as_value) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, PayloadTest,
    ::testing::Values(
        PayloadCase{"empty", {}, Refusal::None, Refusal::None},
        PayloadCase{"value list", values({Value(1), Value(2.5f), Value("x")}), Refusal::None, Refusal::None},
        PayloadCase{"single value", plat::net::encode_value(Value(5)), Refusal::BadPayload, Refusal::None},
        PayloadCase{"over the limit", values({Value(std::string(5000, 'x'))}), Refusal::DataTooLarge,
                    Refusal::DataTooLarge},
        PayloadCase{"offset out of the buffer", {0xff, 0x2a, 1}, Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"too short", {1, 2}, Refusal::BadPayload, Refusal::BadPayload},
        // [key] whose bytes "ab" run to the payload's end without a NUL: a reader would run past it.
        PayloadCase{"key without its terminating NUL",
                    {'a', 'b', 1, 3, 0x10, 2, 0x28, 1},
                    Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"64 nested lists around an integer", nested(64, false), Refusal::None, Refusal::None},
        PayloadCase{"64 nested lists around a string", nested(64, true), Refusal::BadPayload, Refusal::BadPayload},
        // Floats a client could not put into its world.
        PayloadCase{"NaN in a list", values({Value(1), Value(kNaN)}), Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"plus infinity in a list", values({Value(kInf), Value("x")}), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"minus infinity in a list", values({Value(-kInf)}), Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"NaN in a nested list", values({Value(ValueList{Value(2), Value(ValueList{Value(kNaN)})})}),
                    Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"infinity in a 3-component vector", values({Value(plat::Vec3{1, kInf, 0})}), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"NaN in a 2-component vector", values({Value(plat::Vec2{kNaN, 0})}), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"infinity as a map value", flex_list([](auto& b) { b.Map([&] { b.Float("hp", kInf); }); }),
                    Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"NaN as a property value", plat::net::encode_value(Value(kNaN)), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"NaN in a typed float vector", flex_list([](auto& b) {
                      const float xs[] = {1, kNaN, 3};
                      b.Vector(xs, 3);
                    }),
                    Refusal::BadPayload, Refusal::BadPayload},
        PayloadCase{"infinite indirect float", flex_list([](auto& b) { b.IndirectFloat(-kInf); }), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"64-bit NaN", flex_list([](auto& b) { b.Double(std::nan("")); }), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"64-bit float beyond the 32-bit range", flex_list([](auto& b) { b.Double(1e300); }),
                    Refusal::BadPayload, Refusal::BadPayload},
        // Finite extremes pass.
        PayloadCase{"largest, smallest and denormal floats",
                    values({Value(FLT_MAX), Value(-FLT_MAX), Value(FLT_MIN), Value(FLT_TRUE_MIN), Value(-0.0f),
                            Value(plat::Vec3{FLT_MAX, -FLT_MAX, FLT_TRUE_MIN})}),
                    Refusal::None, Refusal::None},
        PayloadCase{"64-bit floats within the 32-bit range", flex_list([](auto& b) {
                      b.Double(static_cast<double>(FLT_MAX));
                      b.Double(1e-300);
                      b.IndirectFloat(FLT_TRUE_MIN);
                    }),
                    Refusal::None, Refusal::None},
        PayloadCase{"finite map values",
                    flex_list([](auto& b) { b.Map([&] { b.Float("hp", 1.5f), b.String("name", "x"); }); }),
                    Refusal::None, Refusal::None},
        // What reading a payload costs is bounded by its size.
        PayloadCase{"a sub-vector shared a few times", shared_vector(3, 2), Refusal::None, Refusal::None},
        PayloadCase{"a sub-vector shared over the budget", shared_vector(300, 50), Refusal::BadPayload,
                    Refusal::BadPayload},
        PayloadCase{"maps sharing a short key", maps_sharing_a_key(100, 2), Refusal::None, Refusal::None},
        PayloadCase{"maps sharing a long key over the budget", maps_sharing_a_key(100, 400), Refusal::BadPayload,
                    Refusal::BadPayload}),
    CaseName());

// Ids one LEB128 byte apart and far apart, value lists empty and longer than one size byte holds:
// what the relay gathers in any order reaches clients by rising id, each id with its own bytes.
TEST(StreamStates, WhatIsGatheredIsReadBackByRisingIdWithItsOwnValues) {
  const std::vector<std::pair<int32_t, Bytes>> gathered{
      {70000, values({Value(1.5f)})},
      {1, values({Value(std::string(300, 'x'))})},
      {std::numeric_limits<int32_t>::max(), values({Value(2)})},
      {128, {}},
      {2, values({Value(plat::Vec3{1, 2, 3}), Value(-1)})},
  };
  wire::GatheredStreams g;
  for (const auto& [id, v] : gathered) g.add(id, v);
  wire::FrameWriter w;
  g.write(w);
  const Bytes frame = w.finish(wire::Side::Relay);

  wire::MessageReader reader(wire::Side::Relay, {});
  ASSERT_EQ(reader.read(frame), Refusal::None);
  const auto* s = reader.frames()[0]->events()->GetAs<wire::StreamStates>(0);
  wire::StreamStatesReader states(*s);
  ASSERT_EQ(states.error(), nullptr) << states.error();
  std::vector<std::pair<int32_t, Bytes>> read;
  int32_t id = 0;
  std::span<const uint8_t> v;
  while (states.next(&id, &v)) read.emplace_back(id, Bytes(v.begin(), v.end()));
  auto expected = gathered;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read, expected);
  // Rise and size per entity, as short as LEB128 makes them: 1 (1 + 2 bytes), 2 (1 + 1), 128
  // (1 + 1), 70000 (3 + 1), the largest id (5 + 1).
  EXPECT_EQ(wire::bytes_of(s->heads()).size(), 17u);
}

TEST(Rules, GameRulesLetMonstersNodesAndBuildingsChangeHandsOnly) {
  const auto rules = game_rules();
  for (const char* path : {"mon01", "Food", "Wood", "Ston", "Home/Fram", "Home/Tower"})
    EXPECT_TRUE(rules.may_transfer(path)) << path;
  for (const char* path : {"Player", "Hero/Hero0", "Home/", "Home", "mon011", "Make", ""})
    EXPECT_FALSE(rules.may_transfer(path)) << path;
}

TEST(Rules, DenyWinsAndBadFilesAreReported) {
  auto rules = arena::relay::Rules::parse(R"({"transfer": {"allow": ["Hero/*"], "deny": ["Hero/Boss"]}})", nullptr);
  ASSERT_TRUE(rules);
  EXPECT_TRUE(rules->may_transfer("Hero/Hero0"));
  EXPECT_FALSE(rules->may_transfer("Hero/Boss"));
  for (const char* bad : {"{", R"({"transfer": {"allow": "mon01"}})", R"({"transfer": {"grant": []}})",
                          R"({"transfer": {"allow": ["a*b"]}})", R"({"allow": []})"}) {
    std::string error;
    EXPECT_FALSE(arena::relay::Rules::parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(Config, TheShippedConfigFileHoldsTheDefaults) {
  const auto cfg = shipped_config();
  const arena::relay::Config defaults;
  EXPECT_EQ(cfg.regions, defaults.regions);
  EXPECT_EQ(cfg.limits.max_message_bytes, defaults.limits.max_message_bytes);
  EXPECT_EQ(cfg.limits.idle_timeout, defaults.limits.idle_timeout);
  EXPECT_EQ(cfg.limits.send_queue_bytes, defaults.limits.send_queue_bytes);
  EXPECT_EQ(cfg.limits.id_block, defaults.limits.id_block);
}

TEST(Config, ReadsRegionsAndLimitsAndRejectsUnknownKeys) {
  std::string error;
  auto cfg = arena::relay::parse_config(
      R"({"regions": ["eu"], "limits": {"max_nickname_bytes": 48, "idle_timeout_ms": 2000}})", &error);
  ASSERT_TRUE(cfg) << error;
  EXPECT_EQ(cfg->regions, std::vector<std::string>{"eu"});
  EXPECT_EQ(cfg->limits.max_nickname_bytes, 48u);
  EXPECT_EQ(cfg->limits.idle_timeout, std::chrono::milliseconds(2000));
  for (const char* bad : {R"({"limits": {"max_nicknames": 3}})", R"({"limits": {"max_nickname_bytes": -1}})",
                          R"({"limits": {"max_players_per_room": 2.5}})", R"({"regions": []})", R"({"port": 1})"}) {
    EXPECT_FALSE(arena::relay::parse_config(bad, &error)) << bad;
  }
}

}  // namespace
}  // namespace relay_test

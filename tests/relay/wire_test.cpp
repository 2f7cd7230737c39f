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

// Gives two pings under one header, for the plain two-op read and as the host frame into which the
// ops table splices a broken op.
Bytes two_ops() {
  return frame([](wire::FrameWriter& w) {
    w.add(wire::ops::Ping{1});
    w.add(wire::ops::Ping{2});
  });
}

// The relay's header and items written as they stand.
Bytes relay_frame() {
  // A single event makes this frame valid when read as the relay's and refused when read as a
  // client's, so the same bytes serve both directions of the table. Callers that patch it rely on
  // the event's kind sitting at index 4.
  wire::FrameWriter w;
  w.add(wire::events::Pong{3});
  return w.finish(wire::Side::Relay);
}

// A client's header, then `items` as they stand.
Bytes client_frame(std::initializer_list<uint8_t> items) { return wire::frame_of(wire::Side::Client, Bytes(items)); }

// A one-op frame with one byte changed.
Bytes ping_with(size_t at, uint8_t byte) {
  // Indexes into this frame: 0 starts the identifier, 2 is the protocol version, 4 the op's kind
  // and 5 its size. So ping_with(5, 0x7f) claims a body of 127 bytes where only a few follow. at()
  // throws on an index past the end instead of writing there.
  Bytes m = op::ping(5);
  m.at(at) = byte;
  return m;
}

// The op's kind as a raw byte, for frames whose items are spelled out by hand.
constexpr uint8_t kPing = static_cast<uint8_t>(wire::ClientOp::Ping);

struct ReadCase {
  const char* what;
  // Kept as a function, so the bytes are built when the test body calls it and not when the table
  // is.
  std::function<Bytes()> message;
  Refusal expected;
  // How many items the reader must hand out; 0 in every refused row, even where the first item by
  // itself would read.
  size_t items;
  // The side the reader expects the message from, not the side that wrote it; rows that cross the
  // two must be refused.
  wire::Side from = wire::Side::Client;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Each case gets a new reader, so nothing carries over from another. The limits are 4096 bytes a
// message and 16 items, which the 5000-byte send and the frame of 17 pings exceed. Checking the
// item count along with the refusal proves that a message failing late leaves no earlier items
// behind.
TEST_P(ReaderTest, ReadsWholeMessagesOrNothing) {
  const auto& tc = GetParam();
  wire::MessageReader reader(tc.from, wire::ReaderLimits{4096, 16});
  const Bytes m = tc.message();
  EXPECT_EQ(reader.read(m), tc.expected) << tc.what;
  EXPECT_EQ(reader.items().size(), tc.items) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, ReaderTest,
    ::testing::Values(
        ReadCase{"one op", [] { return op::ping(); }, Refusal::None, 1},
        ReadCase{"two ops in one frame", two_ops, Refusal::None, 2},
        ReadCase{"a header without items", [] { return client_frame({}); }, Refusal::None, 0},
        ReadCase{"the relay's events", relay_frame, Refusal::None, 1, wire::Side::Relay},
        ReadCase{"empty", [] { return Bytes{}; }, Refusal::Malformed, 0},
        ReadCase{"shorter than a header",
                 [] {
                   // Identifier and version are right, so only the missing rest of the header can
                   // cause the refusal.
                   return Bytes{'A', 'R', wire::kProtocol};
                 },
                 Refusal::Malformed, 0},
        ReadCase{"over the size limit", [] { return op::send(1, "x", wire::SendTarget::All, Bytes(5000, 1)); },
                 Refusal::Malformed, 0},
        ReadCase{"not the relay protocol's header", [] { return ping_with(0, 'X'); }, Refusal::Malformed, 0},
        ReadCase{"an item's size past the end", [] { return ping_with(5, 0x7f); }, Refusal::Malformed, 0},
        ReadCase{"an item cut short in its size",
                 [] {
                   // The top bit of 0x81 promises another byte of the size, but the message ends
                   // there.
                   return client_frame({kPing, 0x81});
                 },
                 Refusal::Malformed, 0},
        ReadCase{"a kind of 0", [] { return ping_with(4, 0); }, Refusal::Malformed, 0},
        ReadCase{"an unknown kind", [] { return ping_with(4, static_cast<uint8_t>(wire::ClientOp::MAX) + 1); },
                 Refusal::Malformed, 0},
        ReadCase{"a kind of 1 in two bytes",
                 [] {
                   // 0x81, 0x00 is LEB128 for 1 with a needless second byte. A kind has to come in
                   // its one-byte form, although the size 1 and the body 5 after it are in order.
                   return client_frame({0x81, 0x00, 1, 5});
                 },
                 Refusal::Malformed, 0},
        ReadCase{"a kind longer than a byte",
                 [] {
                   // 0x81, 0x02 decodes to 1 + 2 * 128 = 257. Cut down to a byte that would be 1,
                   // so the reader must refuse the number before narrowing it to a kind.
                   return client_frame({0x81, 0x02, 1, 5});
                 },
                 Refusal::Malformed, 0},
        ReadCase{"a number longer than ten bytes",
                 [] {
                   // The continuation bit stays set through the tenth byte, while ten bytes of
                   // seven bits already cover 64. The reader has to give up there instead of
                   // shifting further.
                   return client_frame({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0});
                 },
                 Refusal::Malformed, 0},
        ReadCase{"a good op followed by garbage",
                 [] {
                   Bytes m = op::ping();
                   // Taken as items, 12, 0 is a kind with an empty body and the next kind is 0,
                   // which is refused in any case. The ping in front reads well, yet the expected
                   // item count is 0.
                   m.insert(m.end(), {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
                   return m;
                 },
                 Refusal::Malformed, 0},
        ReadCase{"relay events sent by a client", relay_frame, Refusal::Malformed, 0},
        ReadCase{"a client's ops sent as the relay's", [] { return op::ping(); }, Refusal::Malformed, 0,
                 wire::Side::Relay},
        ReadCase{"an event kind past the relay's last",
                 [] {
                   Bytes m = relay_frame();
                   // Index 4 is the event's kind, here one past the last the relay has. The
                   // matching row for clients uses ClientOp::MAX, since each side has its own
                   // range of kinds.
                   m[4] = static_cast<uint8_t>(wire::ServerEvent::MAX) + 1;
                   return m;
                 },
                 Refusal::Malformed, 0, wire::Side::Relay},
        ReadCase{"more ops than a frame may hold",
                 [] {
                   return frame([](wire::FrameWriter& w) {
                     // 17 is one more than the 16 items the test's reader allows; each ping is
                     // valid by itself.
                     for (int i = 0; i < 17; ++i) w.add(wire::ops::Ping{1});
                   });
                 },
                 Refusal::Malformed, 0},
        ReadCase{"another protocol version", next_protocol_frame, Refusal::ProtocolMismatch, 0},
        ReadCase{"the relay's events of another protocol version",
                 [] {
                   Bytes m = relay_frame();
                   // Index 2 is the version byte. The identifier before it stays intact, which is
                   // why the answer is ProtocolMismatch and not Malformed.
                   m[2] = 3;
                   return m;
                 },
                 Refusal::ProtocolMismatch, 0, wire::Side::Relay},
        ReadCase{"a protocol 3 frame", protocol3_hello, Refusal::ProtocolMismatch, 0},
        ReadCase{"a protocol 3 frame cut after its identifier",
                 [] {
                   Bytes m = protocol3_hello();
                   // Twelve bytes are the least that still include the whole identifier of a
                   // protocol 3 frame, so the sender can be told about the version. The next case
                   // takes one byte more away and gets Malformed.
                   m.resize(12);
                   return m;
                 },
                 Refusal::ProtocolMismatch, 0},
        ReadCase{"a protocol 3 frame cut inside its identifier",
                 [] {
                   Bytes m = protocol3_hello();
                   m.resize(11);
                   return m;
                 },
                 Refusal::Malformed, 0}),
    CaseName());

// A client's op whose body the test writes byte by byte, in a frame that reads (kind and size hold).
Bytes op_with_body(wire::ClientOp kind, std::initializer_list<uint8_t> body) {
  // The body goes in between begin and end, which bracket one item, so the size in the frame fits
  // whatever bytes are given, none included. Any refusal then comes from decoding the op, not from
  // the framing. assign replaces what the body held, so it is called once.
  wire::FrameWriter w;
  w.begin(static_cast<uint8_t>(kind));
  w.body().assign(body);
  w.end();
  return w.finish(wire::Side::Client);
}

// Frames whose framing holds but whose ops do not: all of it refused, nothing handed out.
struct OpsCase {
  const char* what;
  std::function<Bytes()> message;
  Refusal expected;
  // 0 in every refused row, also where good ops share the frame with the bad one.
  size_t ops;
};
void PrintTo(const OpsCase& c, std::ostream* os) { *os << c.what; }

class OpsReaderTest : public ::testing::TestWithParam<OpsCase> {};

// Runs the framing and the decoding of each op in one call. The last check compares two truth
// values: why() must be null exactly when the frame is accepted, so a refusal without a reason
// fails, and so does a reason left on a good frame.
TEST_P(OpsReaderTest, ReadsEveryOpOfAFrameOrNone) {
  const auto& tc = GetParam();
  wire::ops::OpsReader reader(wire::ReaderLimits{4096, 16});
  // The message is a temporary that is gone after this statement, so the checks below look only at
  // the number of ops and at why().
  EXPECT_EQ(reader.read(tc.message()), tc.expected) << tc.what;
  EXPECT_EQ(reader.ops().size(), tc.ops) << tc.what;
  EXPECT_EQ(reader.why() == nullptr, tc.expected == Refusal::None) << tc.what;
}

using wire::ClientOp;

INSTANTIATE_TEST_SUITE_P(
    Wire, OpsReaderTest,
    ::testing::Values(OpsCase{"three good ops",
                              [] {
                                // Three bodies of different layout, with a flag, a negative number
                                // and an empty payload among them; each must be used up exactly
                                // for the next op to read.
                                return frame([](wire::FrameWriter& w) {
                                  w.add(wire::ops::Ping{1});
                                  w.add(wire::ops::Background{true, 5000});
                                  w.add(wire::ops::Send{-1, "x", wire::SendTarget::AllViaServer, {}});
                                });
                              },
                              Refusal::None, 3},
                      OpsCase{"an op with no fields", [] { return op_with_body(ClientOp::LeaveRoom, {}); },
                              Refusal::None, 1},
                      OpsCase{"a body with a byte left over",
                              [] {
                                // 5 is the complete number, and the 0 after it belongs to no
                                // field. A body must be consumed to its last byte.
                                return op_with_body(ClientOp::Ping, {5, 0});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"an op with no fields and a byte", [] { return op_with_body(ClientOp::MoreIds, {0}); },
                              Refusal::Malformed, 0},
                      OpsCase{"a flag of 2",
                              [] {
                                // A flag is 0 or 1; other values are refused, not taken as true.
                                return op_with_body(ClientOp::Background, {2, 0x10});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"an unknown send target",
                              [] {
                                // In field order: a number, a text of size 1 holding 'x', the
                                // target 2 and a payload of size 0. Only the target is out of
                                // range.
                                return op_with_body(ClientOp::Send, {1, 1, 'x', 2, 0});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a count its bytes cannot hold",
                              [] {
                                // 0xe8, 0x07 is 0x68 + 7 * 128 = 1000 entries, with three bytes
                                // left to hold them.
                                return op_with_body(ClientOp::SetProperties, {2, 0xe8, 0x07, 1, 'k', 0});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a text's size past the body",
                              [] {
                                // The text claims 10 bytes and 2 follow.
                                return op_with_body(ClientOp::SetNickname, {10, 'a', 'b'});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a number past 32 bits",
                              [] {
                                // Four empty groups of seven bits, then 0x10 shifted by 28, which
                                // makes 2^32: one more than 32 bits can hold, though five bytes is
                                // an allowed length.
                                return op_with_body(ClientOp::Ping, {0x80, 0x80, 0x80, 0x80, 0x10});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a 32-bit number in six bytes",
                              [] {
                                // The value is only 5, but a 32-bit number may take at most five
                                // bytes, since 5 * 7 = 35 bits already cover it. The next case
                                // drops one padding byte and passes: unlike a kind, a number in a
                                // body need not be in its shortest form.
                                return op_with_body(ClientOp::Ping, {0x85, 0x80, 0x80, 0x80, 0x80, 0x00});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a 32-bit number in five bytes",
                              [] {
                                return op_with_body(ClientOp::Ping, {0x85, 0x80, 0x80, 0x80, 0x00});
                              },
                              Refusal::None, 1},
                      OpsCase{"a float cut short",
                              [] {
                                // After the text "P" come 0, 0, 0x80, the first three bytes of
                                // 1.0f in little-endian order. A float needs four.
                                return op_with_body(ClientOp::Create, {2, 1, 'P', 0, 0, 0x80});
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"one bad op between good ones",
                              [] {
                                Bytes m = two_ops();
                                const Bytes bad = op_with_body(ClientOp::Ping, {});
                                // Both ranges skip kHeaderBytes, so only the item of `bad` is
                                // copied, a ping with an empty body. The result has one header and
                                // three items, and its two good pings must not be handed out.
                                m.insert(m.begin() + wire::kHeaderBytes, bad.begin() + wire::kHeaderBytes, bad.end());
                                return m;
                              },
                              Refusal::Malformed, 0},
                      OpsCase{"a frame the reader refuses", [] { return ping_with(4, 0); }, Refusal::Malformed, 0},
                      OpsCase{"a protocol 3 frame", protocol3_hello, Refusal::ProtocolMismatch, 0}),
    CaseName());

// The reader makes no assumption about where a message lies in memory.
TEST(Reader, AMessageAtAnOddAddressReadsTheSame) {
  const Bytes m = op::join("eu 1");
  // One spare byte in front: the vector's storage starts at an aligned address, so the message
  // copied to data() + 1 starts at an odd one.
  std::vector<uint8_t> storage(m.size() + 1);
  std::memcpy(storage.data() + 1, m.data(), m.size());
  wire::ops::OpsReader reader({});
  ASSERT_EQ(reader.read({storage.data() + 1, m.size()}), Refusal::None);
  ASSERT_EQ(reader.ops().size(), 1u);
  // get_if gives null when the op is of another type, so the assertion after it guards the field
  // reads.
  const auto* join = std::get_if<wire::ops::JoinRoom>(&reader.ops()[0]);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->name, "eu 1");
  // The call passed only a name; 12 is what the op::join helper fills in.
  EXPECT_EQ(join->max_players, 12);
}

struct PayloadCase {
  const char* what;
  Bytes payload;
  // The verdict of check_value_list, and below it that of check_value. The two differ in the table
  // only for a bare single value, which is a good value but not a list.
  Refusal as_list;
  Refusal as_value;
};
// Prints the case's name instead of the struct's bytes when a payload case fails.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.what; }

// A payload written straight with FlexBuffers, for shapes the game's codec never writes.
Bytes flex(const std::function<void(flexbuffers::Builder&)>& write) {
  // `write` must leave exactly one value on the builder, because Finish takes that one as the
  // root. GetBuffer may be called only after Finish.
  flexbuffers::Builder b;
  write(b);
  b.Finish();
  return b.GetBuffer();
}
Bytes flex_list(const std::function<void(flexbuffers::Builder&)>& write) {
  // What `write` adds becomes the elements of one root vector, so here it may add any number of
  // values, or none.
  return flex([&](flexbuffers::Builder& b) { b.Vector([&] { write(b); }); });
}

// A list whose `refs` elements all point at one vector of `ints` integers.
Bytes shared_vector(int refs, int ints) {
  return flex_list([&](flexbuffers::Builder& b) {
    // The vector is written once, as the first element; LastValue has to be taken right after it,
    // before anything else is added. The loop starts at 1 because that first element counts as a
    // reference. With (300, 50) the buffer stores 50 integers, but a reader walking the list
    // visits 300 * 50 = 15000.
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
    // By default the builder stores equal keys once and lets each map point at the same bytes.
    // With (100, 400) the key takes about 400 bytes in the payload, but reading it for every map
    // costs about 40000; with (100, 2) it is only some 200.
    for (int i = 0; i < maps; ++i) b.Map([&] { b.Int(key.c_str(), i); });
  });
}

// `depth` lists one inside the other around a string or an integer; strings
// count as one more level of nesting.
Bytes nested(int depth, bool string) {
  return flex([&](flexbuffers::Builder& b) {
    // A std::function, because the lambda has to call itself by name. Each call opens one vector
    // and fills it with the next level; at 0 it writes the innermost value. So depth 64 around an
    // integer is the deepest accepted shape, and the same 64 around a string makes 65 levels and
    // is refused.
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

// Gives the same bytes to both checks with a limit of 4096. An oversized payload must come back as
// DataTooLarge, while every other fault is BadPayload.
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
                      // A typed vector has one element type for the whole and none per element, so
                      // the check must look inside it separately. The NaN sits in the middle,
                      // where testing only the first or last element would miss it.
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
                      // Far below the smallest 32-bit denormal, so it would become 0 as a float.
                      // That is still finite and passes; 1e300 in the row above would become
                      // infinite and does not.
                      b.Double(1e-300);
                      // An indirect float lies elsewhere in the buffer and is reached by an
                      // offset; the check follows it and accepts the finite value.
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
  // Out of order on purpose of the sort: the rises between sorted ids are 1, 1, 126, 69872 and
  // 2147413647. The 300-character string makes a list too long for a one-byte size, and id 128 has
  // no bytes at all.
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
  // Held in a local to the end of the test, since the item's body and the spans read below are
  // taken from this message.
  const Bytes frame = w.finish(wire::Side::Relay);

  wire::MessageReader reader(wire::Side::Relay, {});
  ASSERT_EQ(reader.read(frame), Refusal::None);
  ASSERT_EQ(reader.items().size(), 1u);
  ASSERT_EQ(reader.items()[0].kind, static_cast<uint8_t>(ServerEvent::StreamStates));
  const auto body = reader.items()[0].body;
  wire::StreamStatesReader states(body);
  // Checked before the loop, so a body the reader rejects shows its reason instead of an empty
  // result.
  ASSERT_EQ(states.error(), nullptr) << states.error();
  // next() overwrites `id` and `v` on each round, so the bytes are copied out before the following
  // call.
  std::vector<std::pair<int32_t, Bytes>> read;
  int32_t id = 0;
  std::span<const uint8_t> v;
  while (states.next(&id, &v)) read.emplace_back(id, Bytes(v.begin(), v.end()));
  auto expected = gathered;
  // The ids are distinct, so sorting the pairs orders them by id alone. The vectors are then
  // compared in sequence, which tests the order of reading as well as the values.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read, expected);
  // Rise and size per entity, as short as LEB128 makes them: 1 (1 + 2 bytes), 2 (1 + 1), 128
  // (1 + 1), 70000 (3 + 1), the largest id (5 + 1); then the values themselves.
  size_t value_bytes = 0;
  // The exact size catches a longer encoding that would still read back correctly: writing 128
  // itself instead of its rise of 126 from id 2 would take two bytes and give 18, not 17.
  for (const auto& [_, bytes] : gathered) value_bytes += bytes.size();
  EXPECT_EQ(body.size(), 17u + value_bytes);
}

// Near misses matter as much as the matches: mon01 passes but mon011 does not, so a matching start
// is not enough, and "Home/" with nothing after the slash fails while "Home/Fram" passes.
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
  // In turn: cut-off JSON, a string where a list belongs, an unknown key inside transfer, a star
  // in the middle of a pattern, and allow outside transfer.
  for (const char* bad : {"{", R"({"transfer": {"allow": "mon01"}})", R"({"transfer": {"grant": []}})",
                          R"({"transfer": {"allow": ["a*b"]}})", R"({"allow": []})"}) {
    // New for each input, so a message from an earlier one cannot satisfy the check that the error
    // is filled in.
    std::string error;
    EXPECT_FALSE(arena::relay::Rules::parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Ties the file to the defaults in code for the regions and four limits: changing one of these in
// just one place fails here.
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
  // The list in the file replaces the default regions; it is not added to them.
  EXPECT_EQ(cfg->regions, std::vector<std::string>{"eu"});
  EXPECT_EQ(cfg->limits.max_nickname_bytes, 48u);
  EXPECT_EQ(cfg->limits.idle_timeout, std::chrono::milliseconds(2000));
  // In turn: an unknown limit, a negative size, a fraction where a whole number is needed, an
  // empty region list and an unknown key at the top level.
  for (const char* bad : {R"({"limits": {"max_nicknames": 3}})", R"({"limits": {"max_nickname_bytes": -1}})",
                          R"({"limits": {"max_players_per_room": 2.5}})", R"({"regions": []})", R"({"port": 1})"}) {
    EXPECT_FALSE(arena::relay::parse_config(bad, &error)) << bad;
  }
}

}  // namespace
}  // namespace relay_test

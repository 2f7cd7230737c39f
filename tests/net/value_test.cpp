// Typed payloads: what the game puts in survives the wire, and what a peer
// makes up is refused whole.
#include <gtest/gtest.h>

#include "flatbuffers/flexbuffers.h"
#include "platform/net/value.h"
#include "relay/wire/wire.h"

namespace net_test {
namespace {

using plat::net::Value;
using plat::net::ValueList;

// Typed values are encoded to FlexBuffers bytes and decoded again, both through the functions that
// return a new result and through those that write into an existing one. Valid lists must come
// back equal, and bytes built by hand with other types, or beyond the limits, must be refused as a
// whole. The helper wraps a one-element list in `depth` further lists: nested(7) is eight lists
// deep and must pass, nested(9) is ten deep and must not.
ValueList nested(int depth) {
  ValueList v{Value(1)};
  for (int i = 0; i < depth; ++i) v = ValueList{Value(v)};
  return v;
}

TEST(Values, RoundTripEveryKind) {
  // The length is given because a string made from the literal alone would stop at the first NUL.
  const std::string with_nul("a\0b\0", 4);
  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and the
  // minus sign is applied only after the literal has its type.
  const std::vector<ValueList> cases = {
      {},
      {Value(0), Value(-1), Value(2147483647), Value(-2147483647 - 1)},
      {Value(1.5f), Value(-0.0f), Value(3.4e38f)},
      {Value(true), Value(false), Value()},
      {Value(""), Value(with_nul), Value("0,12;-3,4|")},
      {Value(plat::Vec2{1, -2}), Value(plat::Vec3{0.5f, 7, -9})},
      {Value(ValueList{Value(1), Value(ValueList{Value("x"), Value(2.0f)})}), Value(ValueList{})},
      nested(7),
  };
  for (const auto& values : cases) {
    const auto bytes = plat::net::encode_values(values);
    const auto back = plat::net::decode_values(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, values);
  }
  EXPECT_EQ(plat::net::decode_values(plat::net::encode_values({Value(with_nul)}))->at(0).as_string().size(), 4u);
  for (const Value& v : {Value(9), Value("name"), Value(plat::Vec3{1, 2, 3}), Value(ValueList{Value(true)})})
    EXPECT_EQ(plat::net::decode_value(plat::net::encode_value(v)), v);
}

TEST(Values, TypedReadsFallBackOnTheWrongKind) {
  const Value i(5);
  EXPECT_EQ(i.as_int(), 5);
  // No conversion between number kinds: reading the integer 5 as a float gives the fallback -1,
  // not 5.0.
  EXPECT_EQ(i.as_float(-1), -1);
  EXPECT_EQ(i.as_string(), "");
  EXPECT_TRUE(Value("x").as_array().empty());
}

// Writes FlexBuffers directly, so a test can produce types and ranges that a Value does not hold.
// Finish() must come before GetBuffer().
std::vector<uint8_t> flex(const std::function<void(flexbuffers::Builder&)>& build) {
  flexbuffers::Builder b;
  build(b);
  b.Finish();
  return b.GetBuffer();
}

TEST(Values, AnythingElseIsRefusedWhole) {
  // Refusal goes by type as well as by range: the unsigned 3 would fit an int and is still
  // refused, while 1 << 40 has the right type but needs more than 32 bits.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"integer beyond 32 bits", flex([](auto& b) { b.Vector([&] { b.Int(int64_t{1} << 40); }); })},
      {"unsigned integer", flex([](auto& b) { b.Vector([&] { b.UInt(3); }); })},
      {"map", flex([](auto& b) { b.Vector([&] { b.Map([&] { b.Int("k", 1); }); }); })},
      {"blob", flex([](auto& b) {
         const uint8_t raw[2] = {1, 2};
         b.Vector([&] { b.Blob(raw, 2); });
       })},
      {"root is not a vector", flex([](auto& b) { b.Int(1); })},
      {"nested deeper than allowed", plat::net::encode_values(nested(9))},
      {"bytes that are not FlexBuffers", {0xde, 0xad, 0xbe, 0xef, 0x01}},
  };
  for (const auto& [what, bytes] : bad) EXPECT_FALSE(plat::net::decode_values(bytes).has_value()) << what;
  plat::net::DecodeLimits few;
  // Four values against a limit of three, so the list is just one over.
  few.max_values = 3;
  EXPECT_FALSE(plat::net::decode_values(plat::net::encode_values({Value(1), Value(2), Value(3), Value(4)}), few));
}

// A list as writers before the out-of-line form wrote it: every value in place.
std::vector<uint8_t> in_place(const ValueList& values) {
  return flex([&](flexbuffers::Builder& b) {
    b.Vector([&] {
      for (const Value& v : values) switch (v.kind()) {
          case Value::Kind::Int: b.Int(v.as_int()); break;
          case Value::Kind::Float: b.Float(v.as_float()); break;
          case Value::Kind::Bool: b.Bool(v.as_bool()); break;
          case Value::Kind::String: b.String(v.as_string()); break;
          case Value::Kind::Vec2: {
            const float xy[2] = {v.as_vec2().x, v.as_vec2().y};
            b.FixedTypedVector(xy, 2);
            break;
          }
          default: ADD_FAILURE() << "no such value in these cases"; break;
        }
    });
  });
}

// The game's streams and messages are short lists where one float would make every slot four bytes
// wide: written with wide scalars out of line they are shorter, read back the same, pass the relay's
// check, and lists from older writers read as before.
TEST(Values, ShortListsPutWideScalarsOutOfLineAndOlderListsStillRead) {
  const std::string heroes(45, 'p');  // a commander's text for five heroes
  struct Case {
    const char* what;
    ValueList values;
    bool shorter;  // than in place
  };
  const Case cases[] = {
      {"node, building, monster hp", {Value(87.5f)}, true},
      {"hero: hp, no target", {Value(73.25f), Value(-1)}, true},
      {"hero: hp, target id", {Value(73.25f), Value(1234)}, true},
      {"placement: hp, (x, y), rotation, flag",
       {Value(87.5f), Value(plat::Vec2{-12.34f, 56.78f}), Value(123.4f), Value(false)},
       true},
      {"commander", {Value(200.0f), Value(heroes), Value(plat::Vec2{1.5f, -2}), Value(90.0f), Value(true)}, true},
      {"reward", {Value(40), Value(40), Value(4321)}, true},
      {"floats alone: in place is shorter", {Value(1.5f), Value(2.5f), Value(3.5f), Value(4.5f), Value(5.5f)}, false},
      {"narrow values only", {Value(3), Value(true), Value("ab")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = plat::net::encode_values(c.values);
    const auto old = in_place(c.values);
    EXPECT_EQ(plat::net::decode_values(bytes), c.values);
    EXPECT_EQ(plat::net::decode_values(old), c.values);
    EXPECT_EQ(arena::wire::check_value_list(bytes, 1024), arena::wire::Refusal::None);
    if (c.shorter)
      EXPECT_LT(bytes.size(), old.size());
    else
      EXPECT_EQ(bytes.size(), old.size());
  }
}

// A controller reuses the bytes of the last values it wrote when the values are the same bit for
// bit: exactly when they would encode to the same bytes.
TEST(Values, SameBitsExactlyWhenSameBytes) {
  const std::vector<ValueList> lists = {
      {},
      {Value(0.0f)},
      {Value(-0.0f)},
      {Value(0)},
      {Value(false)},
      {Value()},
      {Value(1.5f), Value(3)},
      {Value(3), Value(1.5f)},
      {Value(plat::Vec2{1, 0})},
      {Value(plat::Vec2{1, -0.0f})},
      {Value(plat::Vec3{1, 2, 0})},
      {Value(plat::Vec3{1, 2, -0.0f})},
      {Value(std::string("a\0b", 3))},
      {Value(std::string("a\0c", 3))},
      {Value(ValueList{Value(1), Value(0.0f)})},
      {Value(ValueList{Value(1), Value(-0.0f)})},
      {Value(ValueList{Value(1)}), Value(0.0f)},
  };
  for (const ValueList& a : lists)
    for (const ValueList& b : lists) {
      const bool same_bytes = plat::net::encode_values(a) == plat::net::encode_values(b);
      EXPECT_EQ(plat::net::same_bits(a, b), same_bytes) << &a - lists.data() << " and " << &b - lists.data();
    }
}

TEST(Values, IntoVariantsReplaceWhatTheyHeld) {
  const ValueList big = {Value("a long string that needs its own storage"), Value(ValueList{Value(1), Value(2.5f)}),
                         Value(plat::Vec3{1, 2, 3}), Value(true)};
  const ValueList small = {Value(7)};
  // Starts with leftover bytes, so even the first encoding has something to discard.
  std::vector<uint8_t> bytes = {1, 2, 3};
  // One after the other, each as a fresh encoding: nothing of the one before is left in the result.
  for (const ValueList* v : {&big, &small, &big, &small}) {
    plat::net::encode_values_into(*v, bytes);
    EXPECT_EQ(bytes, plat::net::encode_values(*v));
  }
  // The empty list is encoded as no bytes at all, and decoding no bytes succeeds below with an
  // empty list.
  plat::net::encode_values_into({}, bytes);
  EXPECT_TRUE(bytes.empty());

  // Going from big to small drops three elements and turns the string at index 0 into an integer;
  // the next decode grows the list again.
  ValueList out = big;
  ASSERT_TRUE(plat::net::decode_values_into(plat::net::encode_values(small), out));
  EXPECT_EQ(out, small);
  ASSERT_TRUE(plat::net::decode_values_into(plat::net::encode_values(big), out));
  EXPECT_EQ(out, big);
  ASSERT_TRUE(plat::net::decode_values_into({}, out));
  EXPECT_TRUE(out.empty());

  // Refused: out is left empty, also when the refusal comes after some values were read.
  out = big;
  // The valid 1 is read before the oversized integer is met, so the decoder has to undo what it
  // already stored.
  const auto bad = flex([](auto& b) {
    b.Vector([&] {
      b.Int(1);
      b.Int(int64_t{1} << 40);
    });
  });
  EXPECT_FALSE(plat::net::decode_values_into(bad, out));
  EXPECT_TRUE(out.empty());
  out = big;
  EXPECT_FALSE(plat::net::decode_values_into(std::vector<uint8_t>{1, 2, 3}, out));
  EXPECT_TRUE(out.empty());
  out = big;
  plat::net::DecodeLimits depth;
  depth.max_depth = 2;
  // nested(3)[0] holds three lists, four with the root, against a limit of two. The leading 1
  // again puts a readable value before the refusal.
  EXPECT_FALSE(plat::net::decode_values_into(plat::net::encode_values({Value(1), nested(3)[0]}), out, depth));
  EXPECT_TRUE(out.empty());
  // A misaligned payload reads the same as an aligned one.
  const auto good = plat::net::encode_values(big);
  // One byte of padding moves the payload to an odd address, and subspan(1) leaves that byte out
  // of what is decoded.
  std::vector<uint8_t> shifted(good.size() + 1);
  std::copy(good.begin(), good.end(), shifted.begin() + 1);
  ASSERT_TRUE(plat::net::decode_values_into(std::span<const uint8_t>(shifted).subspan(1), out));
  EXPECT_EQ(out, big);
}

}  // namespace
}  // namespace net_test

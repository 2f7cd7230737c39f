// Typed payloads: what the game puts in survives the wire, and what a peer
// makes up is refused whole.
#include <gtest/gtest.h>

#include "flatbuffers/flexbuffers.h"
#include "platform/net/value.h"

namespace net_test {
namespace {

using plat::net::Value;
using plat::net::ValueList;

ValueList nested(int depth) {
  ValueList v{Value(1)};
  for (int i = 0; i < depth; ++i) v = ValueList{Value(v)};
  return v;
}

TEST(Values, RoundTripEveryKind) {
  const std::string with_nul("a\0b\0", 4);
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
  EXPECT_EQ(i.as_float(-1), -1);
  EXPECT_EQ(i.as_string(), "");
  EXPECT_TRUE(Value("x").as_array().empty());
}

std::vector<uint8_t> flex(const std::function<void(flexbuffers::Builder&)>& build) {
  flexbuffers::Builder b;
  build(b);
  b.Finish();
  return b.GetBuffer();
}

TEST(Values, AnythingElseIsRefusedWhole) {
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
  few.max_values = 3;
  EXPECT_FALSE(plat::net::decode_values(plat::net::encode_values({Value(1), Value(2), Value(3), Value(4)}), few));
}

}  // namespace
}  // namespace net_test

// Typed values that travel in messages, state streams, player properties and
// instantiation data, and their FlexBuffers codec.
//
//   Value          null, 32-bit int, 32-bit float, bool, string (bytes, may hold U+0000),
//                  2- and 3-component vectors, arrays of values
//   ValueList      arguments, stream values, instantiation data: values in order
//   Properties     a player's properties by key
//   encode_*/decode_*   the wire form; decoders verify first and refuse anything else
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace plat::net {

class Value;
using ValueList = std::vector<Value>;

class Value {
 public:
  enum class Kind : uint8_t { Null, Int, Float, Bool, String, Vec2, Vec3, Array };

  Value() = default;
  Value(int32_t v) : v_(v) {}
  Value(float v) : v_(v) {}
  Value(double v) : v_(static_cast<float>(v)) {}
  Value(bool v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(plat::Vec2 v) : v_(v) {}
  Value(plat::Vec3 v) : v_(v) {}
  Value(ValueList v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Typed reads: the value when it has this kind, else `fallback`.
  int32_t as_int(int32_t fallback = 0) const { return get<int32_t>(fallback); }
  float as_float(float fallback = 0) const { return get<float>(fallback); }
  bool as_bool(bool fallback = false) const { return get<bool>(fallback); }
  plat::Vec2 as_vec2(plat::Vec2 fallback = {}) const { return get<plat::Vec2>(fallback); }
  plat::Vec3 as_vec3(plat::Vec3 fallback = {}) const { return get<plat::Vec3>(fallback); }
  // Empty when not a string / array.
  const std::string& as_string() const;
  const ValueList& as_array() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  template <typename T>
  T get(T fallback) const {
    const T* p = std::get_if<T>(&v_);
    return p ? *p : fallback;
  }
  std::variant<std::monostate, int32_t, float, bool, std::string, plat::Vec2, plat::Vec3, ValueList> v_;
};

// Player properties by key; a Null value in a change means "deleted".
using Properties = std::map<std::string, Value, std::less<>>;

// Bounds for decoding untrusted payloads.
struct DecodeLimits {
  size_t max_depth = 8;      // nesting of arrays
  size_t max_values = 4096;  // values in one payload, nested ones included
};

// A value list as one FlexBuffers vector; an empty list is no bytes at all.
std::vector<uint8_t> encode_values(const ValueList& values);
// The same into `out` (replacing what it held), reusing its storage.
void encode_values_into(const ValueList& values, std::vector<uint8_t>& out);
// nullopt unless `bytes` is empty or a verified FlexBuffers vector of supported values.
std::optional<ValueList> decode_values(std::span<const uint8_t> bytes, DecodeLimits limits = {});
// The same into `out`, reusing its storage: true and `out` holds the values, or false and `out` is empty.
bool decode_values_into(std::span<const uint8_t> bytes, ValueList& out, DecodeLimits limits = {});

// True when the lists hold the same values bit for bit (a -0 is not a 0, a float never an int):
// lists that encode to the same bytes.
bool same_bits(const ValueList& a, const ValueList& b);

// True when every float in the value, in its vectors and nested arrays included, is finite: a
// NaN or an infinity from a peer never reaches the game (nor its physics).
bool is_finite(const Value& value);
bool all_finite(const ValueList& values);

// A single value (property); Null is no bytes (the relay deletes the key).
std::vector<uint8_t> encode_value(const Value& value);
std::optional<Value> decode_value(std::span<const uint8_t> bytes, DecodeLimits limits = {});

}  // namespace plat::net

#include "platform/net/value.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "flatbuffers/flexbuffers.h"
#include "relay/wire/wire.h"

namespace plat::net {

const std::string& Value::as_string() const {
  // A reference is returned, so the fallback has to outlive the call.
  static const std::string empty;
  const auto* p = std::get_if<std::string>(&v_);
  return p ? *p : empty;
}

const ValueList& Value::as_array() const {
  static const ValueList empty;
  const auto* p = std::get_if<ValueList>(&v_);
  return p ? *p : empty;
}

namespace {
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Float: return same_bits(a.as_float(), b.as_float());
    case Value::Kind::Vec2: {
      const auto x = a.as_vec2(), y = b.as_vec2();
      return same_bits(x.x, y.x) && same_bits(x.y, y.y);
    }
    case Value::Kind::Vec3: {
      const auto x = a.as_vec3(), y = b.as_vec3();
      return same_bits(x.x, y.x) && same_bits(x.y, y.y) && same_bits(x.z, y.z);
    }
    case Value::Kind::Array: return same_bits(a.as_array(), b.as_array());
    default: return a == b;  // null, int, bool, string: equal values are equal bits
  }
}
}  // namespace

bool same_bits(const ValueList& a, const ValueList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

bool is_finite(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Float: return std::isfinite(value.as_float());
    case Value::Kind::Vec2: {
      const auto v = value.as_vec2();
      return std::isfinite(v.x) && std::isfinite(v.y);
    }
    case Value::Kind::Vec3: {
      const auto v = value.as_vec3();
      return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }
    case Value::Kind::Array: return all_finite(value.as_array());
    default: return true;
  }
}

bool all_finite(const ValueList& values) {
  for (const Value& v : values)
    if (!is_finite(v)) return false;
  return true;
}

namespace {

void write(flexbuffers::Builder& b, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: b.Null(); break;
    case Value::Kind::Int: b.Int(v.as_int()); break;
    case Value::Kind::Float: b.Float(v.as_float()); break;
    case Value::Kind::Bool: b.Bool(v.as_bool()); break;
    // Pointer and length are passed so that a string holding U+0000 is not cut there; read takes
    // the length likewise.
    case Value::Kind::String: b.String(v.as_string().data(), v.as_string().size()); break;
    case Value::Kind::Vec2: {
      const auto p = v.as_vec2();
      const float xy[2] = {p.x, p.y};
      b.FixedTypedVector(xy, 2);
      break;
    }
    case Value::Kind::Vec3: {
      const auto p = v.as_vec3();
      const float xyz[3] = {p.x, p.y, p.z};
      b.FixedTypedVector(xyz, 3);
      break;
    }
    case Value::Kind::Array: {
      const size_t start = b.StartVector();
      for (const auto& e : v.as_array()) write(b, e);
      // Neither typed nor fixed: elements may differ in kind, and the result is the plain
      // FBT_VECTOR that read and decode_values_into expect.
      b.EndVector(start, false, false);
      break;
    }
  }
}

// A FlexBuffers vector's slots all have the width of its widest element, so one 32-bit float
// makes every slot of the list four bytes wide, its count and its integers too. Put out of line (an
// indirect float or integer: the value at its own width, a slot holding its offset), wide scalars
// leave the slots one byte wide: a hero's [hp, lock_id] takes 12 or 14 bytes instead of 17, a
// monster's [hp, (x, y), rotation, flag] 28 instead of 35. Either form reads as the same values,
// and every reader of value lists has always taken both.
void write_element(flexbuffers::Builder& b, const Value& v, bool out_of_line) {
  if (out_of_line && v.kind() == Value::Kind::Float) return b.IndirectFloat(v.as_float());
  if (out_of_line && v.kind() == Value::Kind::Int && (v.as_int() < INT8_MIN || v.as_int() > INT8_MAX))
    return b.IndirectInt(v.as_int());
  write(b, v);
}

// A scalar that makes the list's slots wider than a byte when written in place.
bool has_wide_scalar(const ValueList& values) {
  for (const Value& v : values)
    if (v.kind() == Value::Kind::Float ||
        (v.kind() == Value::Kind::Int && (v.as_int() < INT8_MIN || v.as_int() > INT8_MAX)))
      return true;
  return false;
}

const std::vector<uint8_t>& encode_list(flexbuffers::Builder& b, const ValueList& values, bool out_of_line) {
  b.Clear();
  const size_t start = b.StartVector();
  for (const auto& v : values) write_element(b, v, out_of_line);
  b.EndVector(start, false, false);
  b.Finish();
  return b.GetBuffer();
}

struct Decoder {
  DecodeLimits limits;
  size_t values = 0;

  // Only the forms `write` produces are accepted; anything else fails the payload.
  std::optional<Value> read(const flexbuffers::Reference& r, size_t depth) {
    // Counted on each visit, nested arrays themselves included. With the default limit of 4096,
    // decode_value accepts an array of at most 4095 plain elements because the array is a value
    // too, whereas the root vector of decode_values is not counted.
    if (++values > limits.max_values) return std::nullopt;
    switch (r.GetType()) {
      case flexbuffers::FBT_NULL: return Value();
      case flexbuffers::FBT_INT:
      case flexbuffers::FBT_INDIRECT_INT: {
        const int64_t i = r.AsInt64();
        // FlexBuffers integers may be 64 bits wide; 2147483648 is refused here rather than wrapped
        // to a negative number.
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return std::nullopt;
        return Value(static_cast<int32_t>(i));
      }
      case flexbuffers::FBT_FLOAT:
      case flexbuffers::FBT_INDIRECT_FLOAT: return Value(static_cast<float>(r.AsDouble()));
      case flexbuffers::FBT_BOOL: return Value(r.AsBool());
      case flexbuffers::FBT_STRING: {
        const auto s = r.AsString();
        return Value(std::string(s.c_str(), s.length()));
      }
      case flexbuffers::FBT_VECTOR_FLOAT2: {
        const auto v = r.AsFixedTypedVector();
        return Value(plat::Vec2{static_cast<float>(v[0].AsDouble()), static_cast<float>(v[1].AsDouble())});
      }
      case flexbuffers::FBT_VECTOR_FLOAT3: {
        const auto v = r.AsFixedTypedVector();
        return Value(plat::Vec3{static_cast<float>(v[0].AsDouble()), static_cast<float>(v[1].AsDouble()),
                                static_cast<float>(v[2].AsDouble())});
      }
      case flexbuffers::FBT_VECTOR: {
        // depth is the number of arrays around this value. List decoding starts its elements at 1
        // and decode_value starts at 0, so with a limit of 8 either way eight nested arrays pass
        // and a ninth is refused.
        if (depth >= limits.max_depth) return std::nullopt;
        auto list = read_list(r.AsVector(), depth + 1);
        if (!list) return std::nullopt;
        return Value(std::move(*list));
      }
      default: return std::nullopt;
    }
  }

  std::optional<ValueList> read_list(const flexbuffers::Vector& v, size_t depth) {
    ValueList out;
    if (!read_list_into(v, depth, out)) return std::nullopt;
    return out;
  }

  // Appends the vector's values to `out`; false (out partly filled) when one is refused.
  bool read_list_into(const flexbuffers::Vector& v, size_t depth, ValueList& out) {
    // Checked before reserve, so an oversized count fails without allocating for it.
    if (v.size() > limits.max_values) return false;
    out.reserve(out.size() + v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      auto e = read(v[i], depth);
      if (!e) return false;
      out.push_back(std::move(*e));
    }
    return true;
  }
};

std::vector<uint8_t> finish(flexbuffers::Builder& b) {
  b.Finish();
  return b.GetBuffer();
}

// FlexBuffers reads scalars in place: payloads are read from an 8-byte aligned copy, kept per
// thread and grown to the largest payload seen, so decoding allocates only for the values.
const uint8_t* aligned(std::span<const uint8_t> bytes) {
  thread_local std::vector<uint64_t> scratch;
  // Rounds up to whole words: 13 bytes take (13 + 7) / 8 = 2 words. The pointer returned is good
  // until the next call on this thread, and bytes beyond the payload may be left from an earlier
  // one, so callers must pass on the payload's own size.
  const size_t words = (bytes.size() + 7) / 8;
  if (scratch.size() < words) scratch.resize(words);
  std::memcpy(scratch.data(), bytes.data(), bytes.size());
  return reinterpret_cast<const uint8_t*>(scratch.data());
}

// The builder of value lists, reused (per thread) so that encoding keeps its buffers.
flexbuffers::Builder& list_builder() {
  thread_local flexbuffers::Builder b(256);
  // Clear lets the builder be used again after Finish. The caller must copy the bytes out before
  // the next call on this thread, as encode_values_into does.
  b.Clear();
  return b;
}

}  // namespace

std::vector<uint8_t> encode_values(const ValueList& values) {
  std::vector<uint8_t> out;
  encode_values_into(values, out);
  return out;
}

// Both forms, the shorter kept: out of line costs a slot and an offset per scalar more, which a
// list of floats alone (no narrow slot to win) does not make up for.
void encode_values_into(const ValueList& values, std::vector<uint8_t>& out) {
  out.clear();
  if (values.empty()) return;
  flexbuffers::Builder& b = list_builder();
  const auto& in_place = encode_list(b, values, false);
  out.assign(in_place.begin(), in_place.end());
  if (!has_wide_scalar(values)) return;
  const auto& narrow = encode_list(b, values, true);
  if (narrow.size() < out.size()) out.assign(narrow.begin(), narrow.end());
}

std::optional<ValueList> decode_values(std::span<const uint8_t> bytes, DecodeLimits limits) {
  ValueList out;
  if (!decode_values_into(bytes, out, limits)) return std::nullopt;
  return out;
}

bool decode_values_into(std::span<const uint8_t> bytes, ValueList& out, DecodeLimits limits) {
  out.clear();
  if (bytes.empty()) return true;
  const uint8_t* data = aligned(bytes);
  if (!flexbuffers::VerifyBuffer(data, bytes.size())) return false;
  const auto root = flexbuffers::GetRoot(data, bytes.size());
  if (root.GetType() != flexbuffers::FBT_VECTOR) return false;
  Decoder d{limits};
  if (d.read_list_into(root.AsVector(), 1, out)) return true;
  // Values ahead of the refused one may already be in the list; the caller must not see half of
  // it.
  out.clear();
  return false;
}

std::vector<uint8_t> encode_value(const Value& value) {
  if (value.is_null()) return {};
  flexbuffers::Builder b(64);
  write(b, value);
  return finish(b);
}

std::optional<Value> decode_value(std::span<const uint8_t> bytes, DecodeLimits limits) {
  // Mirrors encode_value, which writes Null as no bytes.
  if (bytes.empty()) return Value();
  const arena::wire::AlignedCopy copy(bytes);
  if (!flexbuffers::VerifyBuffer(copy.data(), copy.size())) return std::nullopt;
  Decoder d{limits};
  return d.read(flexbuffers::GetRoot(copy.data(), copy.size()), 0);
}

}  // namespace plat::net

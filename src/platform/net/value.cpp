#include "platform/net/value.h"

#include <limits>

#include "flatbuffers/flexbuffers.h"
#include "relay/wire/wire.h"

namespace plat::net {

const std::string& Value::as_string() const {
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

void write(flexbuffers::Builder& b, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: b.Null(); break;
    case Value::Kind::Int: b.Int(v.as_int()); break;
    case Value::Kind::Float: b.Float(v.as_float()); break;
    case Value::Kind::Bool: b.Bool(v.as_bool()); break;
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
      b.EndVector(start, false, false);
      break;
    }
  }
}

struct Decoder {
  DecodeLimits limits;
  size_t values = 0;

  // Only the forms `write` produces are accepted; anything else fails the payload.
  std::optional<Value> read(const flexbuffers::Reference& r, size_t depth) {
    if (++values > limits.max_values) return std::nullopt;
    switch (r.GetType()) {
      case flexbuffers::FBT_NULL: return Value();
      case flexbuffers::FBT_INT:
      case flexbuffers::FBT_INDIRECT_INT: {
        const int64_t i = r.AsInt64();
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
        if (depth >= limits.max_depth) return std::nullopt;
        auto list = read_list(r.AsVector(), depth + 1);
        if (!list) return std::nullopt;
        return Value(std::move(*list));
      }
      default: return std::nullopt;
    }
  }

  std::optional<ValueList> read_list(const flexbuffers::Vector& v, size_t depth) {
    if (v.size() > limits.max_values) return std::nullopt;
    ValueList out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      auto e = read(v[i], depth);
      if (!e) return std::nullopt;
      out.push_back(std::move(*e));
    }
    return out;
  }
};

std::vector<uint8_t> finish(flexbuffers::Builder& b) {
  b.Finish();
  return b.GetBuffer();
}

}  // namespace

std::vector<uint8_t> encode_values(const ValueList& values) {
  if (values.empty()) return {};
  flexbuffers::Builder b(256);
  const size_t start = b.StartVector();
  for (const auto& v : values) write(b, v);
  b.EndVector(start, false, false);
  return finish(b);
}

std::optional<ValueList> decode_values(std::span<const uint8_t> bytes, DecodeLimits limits) {
  if (bytes.empty()) return ValueList{};
  const arena::wire::AlignedCopy copy(bytes);
  if (!flexbuffers::VerifyBuffer(copy.data(), copy.size())) return std::nullopt;
  const auto root = flexbuffers::GetRoot(copy.data(), copy.size());
  if (root.GetType() != flexbuffers::FBT_VECTOR) return std::nullopt;
  Decoder d{limits};
  return d.read_list(root.AsVector(), 1);
}

std::vector<uint8_t> encode_value(const Value& value) {
  if (value.is_null()) return {};
  flexbuffers::Builder b(64);
  write(b, value);
  return finish(b);
}

std::optional<Value> decode_value(std::span<const uint8_t> bytes, DecodeLimits limits) {
  if (bytes.empty()) return Value();
  const arena::wire::AlignedCopy copy(bytes);
  if (!flexbuffers::VerifyBuffer(copy.data(), copy.size())) return std::nullopt;
  Decoder d{limits};
  return d.read(flexbuffers::GetRoot(copy.data(), copy.size()), 0);
}

}  // namespace plat::net

// Checks of the FlexBuffers payloads inside verified frames.
//
// A payload is checked by one walk over its unverified bytes that reads nothing
// outside the payload, refuses whatever FlexBuffers' own verifier refuses (bad
// widths, types, offsets, alignment, nesting), refuses every float a client would
// not read as a finite 32-bit float, and visits at most one element per payload
// byte. FlexBuffers values may point at one vector from many places: without the
// bound, a few kilobytes that share one sub-vector a thousand times cost millions
// of visits, which is why the walk replaces FlexBuffers' verifier rather than
// running after it (that verifier walks every reference, unbounded).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "flatbuffers/flexbuffers.h"
#include "relay/wire/wire.h"

namespace arena::wire {

namespace {

// Scratch for payload checks: one per thread, grown to the largest payload seen.
const uint8_t* aligned_scratch(std::span<const uint8_t> b) {
  thread_local std::vector<uint64_t> words;
  if (words.size() * 8 < b.size()) words.resize((b.size() + 7) / 8);
  std::memcpy(words.data(), b.data(), b.size());
  return reinterpret_cast<const uint8_t*>(words.data());
}

// Clients read every FlexBuffers float into a 32-bit float, so a 64-bit one
// beyond its range arrives as an infinity.
bool finite_float(const uint8_t* p, size_t width) {
  if (width == 4) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return std::isfinite(f);
  }
  if (width == 8) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return std::isfinite(d) && std::fabs(d) <= static_cast<double>(FLT_MAX);
  }
  return true;  // narrower floats are read as integers
}

bool valid_width(uint64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

// One walk over an unverified payload. Positions are byte offsets into it, so
// no pointer ever leaves the buffer; every read is bounds-checked first.
class Walk {
 public:
  Walk(const uint8_t* buf, size_t size) : buf_(buf), size_(size), budget_(size) {}

  bool root() {
    if (size_ < 3) return false;
    const uint8_t width = buf_[size_ - 1];
    const uint8_t packed = buf_[size_ - 2];
    if (!valid_width(width) || size_ - 2 < width) return false;
    return value(size_ - 2 - width, width, packed);
  }

 private:
  // Scanning a key's bytes costs about one visit per eight of them.
  static constexpr size_t kKeyBytesPerVisit = 8;
  // Nesting of vectors, maps and strings, as FlexBuffers' verifier allows.
  static constexpr int kMaxDepth = 64;

  bool take(size_t visits) {
    if (budget_ < visits) return false;
    budget_ -= visits;
    return true;
  }
  // `len` bytes from `at` lie inside the payload; like FlexBuffers' verifier, no
  // span may fill the whole payload (its last bytes are always the root's).
  bool fits(size_t at, size_t len) const { return len < size_ && at <= size_ - len; }
  uint64_t read_uint(size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(buf_[at + i]) << (8 * i);
    return v;
  }
  // Where an offset stored at `at` (`width` bytes) points; false when outside the payload.
  bool target(size_t at, size_t width, size_t* out) const {
    const uint64_t off = read_uint(at, width);
    if (off > at) return false;
    *out = at - static_cast<size_t>(off);
    return true;
  }
  // The element count stored before a vector at `at`.
  bool count(size_t at, size_t width, size_t* out) const {
    if (at < width) return false;
    const uint64_t n = read_uint(at - width, width);
    if (n > size_) return false;  // no room for that many in the payload
    *out = static_cast<size_t>(n);
    return true;
  }
  // `n` elements of `width` bytes from `at` lie inside the payload.
  bool span_fits(size_t at, size_t n, size_t width) const { return n <= size_ / width && fits(at, n * width); }

  // A value stored at `at` in a slot of `parent` bytes, typed by `packed`.
  bool value(size_t at, size_t parent, uint8_t packed) {
    if (!take(1)) return false;
    const auto type = static_cast<flexbuffers::Type>(packed >> 2);
    const size_t width = size_t{1} << (packed & 3);
    if (type >= flexbuffers::FBT_MAX_TYPE) return false;
    if (flexbuffers::IsInline(type)) return type != flexbuffers::FBT_FLOAT || finite_float(buf_ + at, parent);
    size_t p = 0;
    // The payload sits in 8-aligned scratch, so positions align as addresses do.
    if (!target(at, parent, &p) || p % width != 0) return false;
    size_t n = 0;
    switch (type) {
      case flexbuffers::FBT_INDIRECT_INT:
      case flexbuffers::FBT_INDIRECT_UINT: return fits(p, width);
      case flexbuffers::FBT_INDIRECT_FLOAT: return fits(p, width) && finite_float(buf_ + p, width);
      case flexbuffers::FBT_KEY: return key(p);
      case flexbuffers::FBT_STRING: return depth_ < kMaxDepth && count(p, width, &n) && fits(p, n + 1);  // and its NUL
      case flexbuffers::FBT_BLOB: return depth_ < kMaxDepth && count(p, width, &n) && fits(p, n);
      case flexbuffers::FBT_VECTOR: return untyped(p, width);
      case flexbuffers::FBT_MAP: return untyped(p, width) && map_keys(p, width);
      case flexbuffers::FBT_VECTOR_INT:
      case flexbuffers::FBT_VECTOR_UINT:
      case flexbuffers::FBT_VECTOR_BOOL: return depth_ < kMaxDepth && count(p, width, &n) && span_fits(p, n, width);
      case flexbuffers::FBT_VECTOR_FLOAT:
        return depth_ < kMaxDepth && count(p, width, &n) && span_fits(p, n, width) && floats(p, n, width);
      case flexbuffers::FBT_VECTOR_KEY:
      case flexbuffers::FBT_VECTOR_STRING_DEPRECATED: return keys(p, width);
      default: break;
    }
    if (!flexbuffers::IsFixedTypedVector(type)) return false;
    uint8_t len = 0;
    const auto element = flexbuffers::ToFixedTypedVectorElementType(type, &len);
    if (!span_fits(p, len, width)) return false;
    return element != flexbuffers::FBT_FLOAT || floats(p, len, width);
  }

  bool floats(size_t at, size_t n, size_t width) {
    if (!take(n)) return false;
    for (size_t i = 0; i < n; ++i)
      if (!finite_float(buf_ + at + i * width, width)) return false;
    return true;
  }

  bool key(size_t at) {
    if (at >= size_) return false;
    const void* end = std::memchr(buf_ + at, 0, size_ - at);
    if (!end) return false;
    return take((static_cast<const uint8_t*>(end) - (buf_ + at)) / kKeyBytesPerVisit);
  }

  // A vector of values, each with its type byte after the elements.
  bool untyped(size_t at, size_t width) {
    size_t n = 0;
    if (!count(at, width, &n) || !span_fits(at, n, width) || !fits(at + n * width, n)) return false;
    if (++depth_ > kMaxDepth) return false;
    const size_t types = at + n * width;
    for (size_t i = 0; i < n; ++i)
      if (!value(at + i * width, width, buf_[types + i])) return false;
    --depth_;
    return true;
  }

  // A typed vector of keys.
  bool keys(size_t at, size_t width) {
    size_t n = 0;
    if (!count(at, width, &n) || !span_fits(at, n, width)) return false;
    if (++depth_ > kMaxDepth) return false;
    for (size_t i = 0; i < n; ++i)
      if (!value(at + i * width, width, static_cast<uint8_t>(flexbuffers::FBT_KEY << 2))) return false;
    --depth_;
    return true;
  }

  // A map's values are an untyped vector at `at`; before its count sit the
  // offset to its keys and their width.
  bool map_keys(size_t at, size_t width) {
    if (at < 3 * width || !take(1)) return false;
    const size_t prefix = at - 3 * width;
    const uint64_t keys_width = read_uint(prefix + width, width);
    size_t p = 0;
    if (!valid_width(keys_width) || !target(prefix, width, &p)) return false;
    return keys(p, static_cast<size_t>(keys_width));
  }

  const uint8_t* buf_;
  size_t size_;
  size_t budget_;  // element visits left
  int depth_ = 0;
};

bool well_formed(const uint8_t* p, size_t size) { return Walk(p, size).root(); }

}  // namespace

Refusal check_value_list(std::span<const uint8_t> payload, size_t max_bytes) {
  if (payload.empty()) return Refusal::None;
  if (payload.size() > max_bytes) return Refusal::DataTooLarge;
  const uint8_t* p = aligned_scratch(payload);
  if (!well_formed(p, payload.size())) return Refusal::BadPayload;
  if (!flexbuffers::GetRoot(p, payload.size()).IsUntypedVector()) return Refusal::BadPayload;
  return Refusal::None;
}

Refusal check_value(std::span<const uint8_t> payload, size_t max_bytes) {
  if (payload.empty()) return Refusal::None;
  if (payload.size() > max_bytes) return Refusal::DataTooLarge;
  if (!well_formed(aligned_scratch(payload), payload.size())) return Refusal::BadPayload;
  return Refusal::None;
}

}  // namespace arena::wire

// The compact encoding of the relay protocol's fields: the bytes every op and event is made of.
//
//   ByteWriter, ByteReader   a growing buffer and a bounded, checked cursor over one item's body
//   Put, Get                 the two directions of a kind's `fields(f)`: one function per kind names
//                            its fields in wire order, so what is written is what is read
//   List<T>                  a counted list of one element kind, read as a view into the message
//
// Field encodings:
//   int32_t            zigzag LEB128 (-1, "none", is one byte)      uint32_t   LEB128
//   uint8_t, enums     one byte                                      bool       one byte, 0 or 1
//   float              4 bytes, little-endian IEEE 754               Vec3       three floats
//   text, payload      LEB128 size, then the bytes                   List<T>    LEB128 count, then
//                                                                               each element's fields
// A reader that meets a number longer than its type, a size past the body's end, a bool other than
// 0 or 1, or a list whose count its bytes cannot hold stops with an error; nothing read after the
// first error counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace arena::wire {

using Bytes = std::vector<uint8_t>;
using Payload = std::span<const uint8_t>;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline uint32_t zigzag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
inline int32_t unzigzag(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
  }
  void byte(uint8_t b) { out_.push_back(b); }
  void f32(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);  // std::bit_cast is missing from the web build's library
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void sized(std::span<const uint8_t> b) {
    varint(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
  }
  Bytes& bytes() { return out_; }

 private:
  Bytes& out_;
};

// Number of bytes `v` takes as LEB128.
inline size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}

  const char* error() const { return error_; }
  bool ok() const { return error_ == nullptr; }
  bool at_end() const { return at_ == in_.size(); }
  size_t left() const { return in_.size() - at_; }
  size_t at() const { return at_; }
  std::span<const uint8_t> rest() const { return in_.subspan(at_); }
  void fail(const char* why) {
    if (!error_) error_ = why;
  }

  // LEB128 of at most `max`, in at most the bytes `max` takes; 0 after an error.
  uint64_t varint(uint64_t max = UINT32_MAX) {
    uint64_t v = 0;
    const int bits = 7 * static_cast<int>(varint_size(max));
    for (int shift = 0; shift < bits && ok(); shift += 7) {
      if (at_ >= in_.size()) break;
      const uint8_t b = in_[at_++];
      // Bits past 64 in a tenth byte are lost to the shift: refused as too large.
      if (shift == 63 && (b & 0x7e)) break;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        if (v > max) break;
        return v;
      }
    }
    fail("a number cut short or too large");
    return 0;
  }
  uint8_t byte() {
    if (!ok() || at_ >= in_.size()) {
      fail("a field cut short");
      return 0;
    }
    return in_[at_++];
  }
  float f32() {
    if (!ok() || left() < 4) {
      fail("a field cut short");
      return 0;
    }
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in_[at_ + i]) << (8 * i);
    at_ += 4;
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  std::span<const uint8_t> sized() {
    const uint64_t n = varint();
    if (!ok() || n > left()) {
      fail("a field's size past the end");
      return {};
    }
    auto out = in_.subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
  const char* error_ = nullptr;
};

template <class T>
class List;

// Writes a kind's fields: `view.fields(put)`.
class Put {
 public:
  explicit Put(ByteWriter& w) : w_(w) {}
  void operator()(const int32_t& v) { w_.varint(zigzag(v)); }
  void operator()(const uint32_t& v) { w_.varint(v); }
  void operator()(const uint8_t& v) { w_.byte(v); }
  void operator()(const bool& v) { w_.byte(v ? 1 : 0); }
  void operator()(const float& v) { w_.f32(v); }
  void operator()(const Vec3& v) {
    w_.f32(v.x);
    w_.f32(v.y);
    w_.f32(v.z);
  }
  void operator()(const std::string_view& v) { w_.sized({reinterpret_cast<const uint8_t*>(v.data()), v.size()}); }
  void operator()(const Payload& v) { w_.sized(v); }
  template <class E>
  requires std::is_enum_v<E>
  void operator()(const E& v) { w_.byte(static_cast<uint8_t>(v)); }
  template <class T>
  void operator()(const List<T>& v) {
    v.put(*this);
  }
  ByteWriter& writer() { return w_; }

 private:
  ByteWriter& w_;
};

// Reads a kind's fields: `view.fields(get)`, then `get.error()`.
class Get {
 public:
  explicit Get(ByteReader& r) : r_(r) {}
  void operator()(int32_t& v) { v = unzigzag(static_cast<uint32_t>(r_.varint())); }
  void operator()(uint32_t& v) { v = static_cast<uint32_t>(r_.varint()); }
  void operator()(uint8_t& v) { v = r_.byte(); }
  void operator()(bool& v) {
    const uint8_t b = r_.byte();
    if (b > 1) r_.fail("a flag other than 0 or 1");
    v = b == 1;
  }
  void operator()(float& v) { v = r_.f32(); }
  void operator()(Vec3& v) {
    v.x = r_.f32();
    v.y = r_.f32();
    v.z = r_.f32();
  }
  void operator()(std::string_view& v) {
    auto b = r_.sized();
    v = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  void operator()(Payload& v) { v = r_.sized(); }
  template <class E>
  requires std::is_enum_v<E>
  void operator()(E& v) {
    const uint8_t b = r_.byte();
    if (b > static_cast<uint8_t>(E::MAX)) r_.fail("an unknown kind or reason");
    v = static_cast<E>(b);
  }
  template <class T>
  void operator()(List<T>& v) {
    v.get(r_);
  }
  ByteReader& reader() { return r_; }

 private:
  ByteReader& r_;
};

// A counted list of T (a view with `fields(f)`). Read from a message it is a view into the message,
// every element checked as it was read; to be written it is built from the elements.
template <class T>
class List {
 public:
  List() = default;
  explicit List(std::span<const T> items) : items_(items), size_(items.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const List* l, size_t i) : l_(l), i_(i), r_(l->bytes_) {
      if (!l_->items_.empty() || i_ >= l_->size_) return;
      load();
    }
    T operator*() const { return l_->items_.empty() ? current_ : l_->items_[i_]; }
    iterator& operator++() {
      ++i_;
      if (l_->items_.empty() && i_ < l_->size_) load();
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    void load() {
      current_ = T{};
      Get g(r_);
      current_.fields(g);
    }
    const List* l_ = nullptr;
    size_t i_ = 0;
    ByteReader r_{{}};
    T current_{};
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

  // A list that was read is written again as it came (the relay forwards what it checked).
  void put(Put& p) const {
    p.writer().varint(size_);
    if (items_.empty()) {
      p.writer().bytes().insert(p.writer().bytes().end(), bytes_.begin(), bytes_.end());
      return;
    }
    for (T t : items_) t.fields(p);
  }
  void get(ByteReader& r) {
    const uint64_t n = r.varint();
    // Every element takes at least a byte: a count the body cannot hold is refused before any work.
    if (!r.ok() || n > r.left()) return r.fail("a list longer than its bytes");
    const std::span<const uint8_t> all = r.rest();
    const size_t from = r.at();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
      T t{};
      Get g(r);
      t.fields(g);
    }
    size_ = static_cast<size_t>(n);
    bytes_ = all.first(r.at() - from);
  }

 private:
  std::span<const T> items_;        // the elements to write
  std::span<const uint8_t> bytes_;  // or the elements as read (checked whole already)
  size_t size_ = 0;
};

// The body of one item: the view's fields in the compact encoding.
template <class View>
Bytes body_of(View view) {
  Bytes out;
  ByteWriter w(out);
  Put put(w);
  view.fields(put);
  return out;
}

}  // namespace arena::wire

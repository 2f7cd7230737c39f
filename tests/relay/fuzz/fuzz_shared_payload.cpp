// libFuzzer target: the relay's payload checks on FlexBuffers that point at one value from
// many places, as a hostile client builds them to make a few kilobytes cost millions of visits.
//
// The input is a script for FlexBuffers' own builder: scalars, strings, vectors, typed float
// vectors and maps, nested up to 12 deep, and re-references to values already written (the
// builder's ReuseValue), so that sub-vectors are shared. The script knows how many values the
// payload holds once every reference is followed. When the first byte is odd, a few script bytes
// are then XORed into the built payload (near-valid, still shared).
//
// Whatever the relay's check of a value list accepts:
//   - its check of a single value accepts too, and FlexBuffers' verifier (what clients run) does;
//   - unmutated, it holds no more values, references followed, than it has bytes (the relay's
//     work per payload is bounded by its size) and no float a client would read as non-finite.
// And, unmutated, a payload without maps whose values fit that bound and whose floats are all
// finite is accepted (the bound refuses the amplifying payloads, not the game's own).
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "relay/wire/wire.h"

namespace {

namespace wire = arena::wire;

constexpr uint64_t kMany = uint64_t{1} << 40;  // values counted beyond this are "too many" anyway
constexpr size_t kMaxDepth = 12;

uint64_t add(uint64_t a, uint64_t b) { return a + b > kMany ? kMany : a + b; }
uint64_t times(uint64_t a, uint64_t n) { return n != 0 && a > kMany / n ? kMany : a * n; }

class Script {
 public:
  Script(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool more() const { return i_ < n_; }
  uint8_t next() { return i_ < n_ ? p_[i_++] : 0; }
  float bits() {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(next()) << (8 * k);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
};

// What the builder wrote: the payload, and what following every reference in it finds.
struct Built {
  std::vector<uint8_t> bytes;
  uint64_t values = 0;      // values, references followed, the root and typed vectors' floats included
  bool non_finite = false;  // a float a client reads as NaN or infinity
  bool maps = false;
};

class Builder {
 public:
  Built build(Script& s) {
    open(false);
    while (s.more()) step(s);
    while (!levels_.empty()) close();
    b_.Finish();
    out_.bytes = b_.GetBuffer();
    out_.values = root_values_;
    return out_;
  }

 private:
  struct Level {
    size_t start;
    bool map;
    uint64_t values = 0;  // of its elements, references followed
    size_t keys = 0;
  };
  struct Written {
    flexbuffers::Builder::Value value;
    uint64_t values;
  };

  // Inside a map every element needs a key of its own.
  void key() {
    Level& l = levels_.back();
    if (l.map) b_.Key("k" + std::to_string(l.keys++));
  }
  void counted(uint64_t n) { levels_.back().values = add(levels_.back().values, n); }
  void remember(uint64_t n) {
    if (written_.size() < 64) written_.push_back({b_.LastValue(), n});
  }
  void open(bool map) {
    if (!levels_.empty()) key();
    levels_.push_back({map ? b_.StartMap() : b_.StartVector(), map});
    out_.maps |= map;
  }
  void close() {
    const Level l = levels_.back();
    levels_.pop_back();
    if (l.map)
      b_.EndMap(l.start);
    else
      b_.EndVector(l.start, false, false);
    const uint64_t n = add(1, l.values);
    if (levels_.empty()) {
      root_values_ = n;
      return;
    }
    counted(n);
    remember(n);
  }
  void finite(bool ok) { out_.non_finite |= !ok; }

  void step(Script& s) {
    switch (s.next() % 9) {
      case 0:
        key();
        b_.Int(static_cast<int8_t>(s.next()) * (int64_t{1} << (s.next() % 40)));
        counted(1);
        break;
      case 1: {
        const float f = s.bits();
        key();
        b_.Float(f);
        finite(std::isfinite(f));
        counted(1);
        remember(1);
        break;
      }
      case 2: {
        // Wider than a float when it does not fit one: clients still read it as one.
        const double d = static_cast<double>(s.bits()) * (s.next() & 1 ? 1e39 : 1.0);
        key();
        b_.Double(d);
        finite(std::isfinite(d) && std::fabs(d) <= static_cast<double>(FLT_MAX));
        counted(1);
        break;
      }
      case 3: {
        const std::string text(s.next() % 16, 'a');
        key();
        b_.String(text);
        counted(1);
        remember(1);
        break;
      }
      case 4:
        if (levels_.size() < kMaxDepth) open(false);
        break;
      case 5:
        if (levels_.size() > 1) close();
        break;
      case 6: {
        if (written_.empty()) break;
        const Written w = written_[s.next() % written_.size()];
        const size_t copies = s.next() % 8 + 1;
        for (size_t i = 0; i < copies; ++i) {
          key();
          b_.ReuseValue(w.value);
        }
        counted(times(w.values, copies));
        break;
      }
      case 7: {
        const size_t n = s.next() % 8;
        key();
        const size_t start = b_.StartVector();
        for (size_t i = 0; i < n; ++i) {
          const float f = s.bits();
          finite(std::isfinite(f));
          b_.Float(f);
        }
        b_.EndVector(start, true, false);
        counted(1 + n);
        remember(1 + n);
        break;
      }
      default:
        if (levels_.size() < kMaxDepth) open(true);
        break;
    }
  }

  flexbuffers::Builder b_;
  std::vector<Level> levels_;
  std::vector<Written> written_;
  uint64_t root_values_ = 0;
  Built out_;
};

bool clients_accept(const std::vector<uint8_t>& bytes) {
  const wire::AlignedCopy copy(bytes);
  return flexbuffers::VerifyBuffer(copy.data(), copy.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool mutate = data[0] & 1;
  Script script(data + 1, size - 1);
  Built built = Builder().build(script);
  if (mutate)
    for (size_t i = 1; i + 1 < size && i < 16; i += 2) built.bytes[data[i] % built.bytes.size()] ^= data[i + 1];

  const size_t any = size_t{1} << 20;
  const wire::Refusal list = wire::check_value_list(built.bytes, any);
  if (list == wire::Refusal::None) {
    if (wire::check_value(built.bytes, any) != wire::Refusal::None) __builtin_trap();
    if (!clients_accept(built.bytes)) __builtin_trap();                  // the relay passed on what clients drop
    if (!mutate && built.values > built.bytes.size()) __builtin_trap();  // work beyond the payload's size
    if (!mutate && built.non_finite) __builtin_trap();
  } else if (!mutate && !built.maps && !built.non_finite && built.values <= built.bytes.size()) {
    __builtin_trap();  // a payload within the bound refused
  }
  return 0;
}

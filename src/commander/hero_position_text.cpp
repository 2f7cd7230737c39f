#include "commander/hero_position_text.h"

#include "platform/short_decimal.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <charconv>

namespace hero_text {
namespace {
// Built with a running code c from 0: before entry 32 it skips 1, before 44 it skips 2, before
// 45 it skips 10 (so ' ', '-', '.' and the digits are never used), and it steps by 1 per entry.
constexpr std::array<char, 100> kTable = [] {
  std::array<char, 100> t{};
  int c = 0;
  for (int n = 0; n < 100; ++n) {
    if (n == 32) c += 1;
    if (n == 44) c += 2;
    if (n == 45) c += 10;
    t[static_cast<size_t>(n)] = static_cast<char>(c);
    ++c;
  }
  return t;
}();

constexpr std::array<int, 256> kIndex = [] {
  std::array<int, 256> idx{};
  for (auto& i : idx) i = -1;
  for (int n = 0; n < 100; ++n) idx[static_cast<unsigned char>(kTable[static_cast<size_t>(n)])] = n;
  return idx;
}();

bool digit(char c) { return c >= '0' && c <= '9'; }

// Length of a number -?digits.digit starting exactly at s, or 0.
size_t number_at(std::string_view t, size_t s) {
  size_t i = s;
  if (i < t.size() && t[i] == '-') ++i;
  const size_t digits_from = i;
  while (i < t.size() && digit(t[i])) ++i;
  if (i == digits_from || i + 1 >= t.size() || t[i] != '.' || !digit(t[i + 1])) return 0;
  return i + 2 - s;
}

// The number -?digits.digit that `n` holds (as number_at found it), as from_chars reads it: false
// when it is beyond a float's range. Up to seven digits it is one exact division
// (plat::read_short_decimal); longer numbers go through from_chars.
bool read_number(std::string_view n, float* out) {
  const char* first = n.data();
  const char* last = first + n.size();
  if (const char* end = nullptr; plat::read_short_decimal(first, last, *out, end) && end == last) return true;
  float x = 0;  // from_chars: "." whatever the locale
  const auto [end, ec] = std::from_chars(first, last, x);
  // Digits beyond the range of a float leave x unread: the text is refused, not read as 0.
  if (ec != std::errc() || end != last || !std::isfinite(x)) return false;
  *out = x;
  return true;
}
}  // namespace

char PairChar(int n) { return n >= 0 && n < 100 ? kTable[static_cast<size_t>(n)] : '\0'; }
int PairIndex(char c) { return kIndex[static_cast<unsigned char>(c)]; }

namespace {
// Token(v), appended to `out`.
void append_token(std::string& out, float v) {
  if (!std::isfinite(v)) v = 0;
  // As printf's "%.1f" writes it in the C locale (correctly rounded), whatever the locale is.
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 1).ptr;
  // Always ends in u.t: one digit before the point at least, one after.
  const int n = (end[-3] - '0') * 10 + (end[-1] - '0');
  out.append(buf, static_cast<size_t>(end - 3 - buf));
  out.push_back(PairChar(n));
}
}  // namespace

std::string Token(float v) {
  std::string s;
  append_token(s, v);
  return s;
}

std::string Encode(const std::vector<plat::Vec3>& heroes) {
  std::string out;
  out.reserve(heroes.size() * 9);
  for (const plat::Vec3& h : heroes) {
    append_token(out, h.x);
    append_token(out, h.y);
    append_token(out, h.z);
  }
  return out;
}

std::string Expand(std::string_view text) {
  std::string out;
  Expand(text, out);
  return out;
}

void Expand(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() * 3);
  for (char c : text) {
    const int n = PairIndex(c);
    if (n < 0) {
      out.push_back(c);
      continue;
    }
    out.push_back(static_cast<char>('0' + n / 10));
    out.push_back('.');
    out.push_back(static_cast<char>('0' + n % 10));
  }
}

namespace {
// The text cut into pieces: a number wherever number_at finds one, and each stretch of text
// between numbers a piece of its own. Such a stretch is never a number itself (number_at would have
// found it at the stretch's start). `piece(text, is_number)` hears each in order.
template <class Piece>
void cut(std::string_view t, Piece&& piece) {
  size_t gap = 0;  // start of the text since the last number
  for (size_t s = 0; s < t.size();) {
    const size_t len = number_at(t, s);
    if (len == 0) {
      ++s;
      continue;
    }
    if (s > gap) piece(t.substr(gap, s - gap), false);
    piece(t.substr(s, len), true);
    s += len;
    gap = s;
  }
  if (gap < t.size()) piece(t.substr(gap), false);
}
}  // namespace

std::vector<std::string> Split(std::string_view t) {
  std::vector<std::string> pieces;
  cut(t, [&](std::string_view piece, bool) { pieces.emplace_back(piece); });
  return pieces;
}

std::optional<std::vector<plat::Vec3>> Decode(const std::vector<std::string>& pieces, size_t heroes) {
  if (pieces.size() != heroes * 3) return std::nullopt;
  std::vector<float> v;
  v.reserve(pieces.size());
  for (const std::string& p : pieces) {
    float x = 0;
    // A piece of damage, not a number, or a number beyond a float's range: the text is refused.
    if (number_at(p, 0) != p.size() || !read_number(p, &x)) return std::nullopt;
    v.push_back(x);
  }
  std::vector<plat::Vec3> out;
  out.reserve(heroes);
  for (size_t k = 0; k < heroes; ++k) out.push_back({v[3 * k], v[3 * k + 1], v[3 * k + 2]});
  return out;
}

// Split's cuts, counted, with their numbers read; a stretch of text between numbers spoils the
// reading.
Reading Read(std::string_view t, std::vector<float>& numbers) {
  Reading r;
  numbers.clear();
  numbers.reserve(t.size() / 4);
  cut(t, [&](std::string_view piece, bool is_number) {
    ++r.pieces;
    float x = 0;
    if (is_number && r.readable && read_number(piece, &x))
      numbers.push_back(x);
    else
      r.readable = false;
  });
  if (!r.readable) numbers.clear();
  return r;
}

}  // namespace hero_text

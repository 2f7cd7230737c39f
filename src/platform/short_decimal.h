// A short decimal read as a float by one division, without the C library: the hero position texts
// are read number by number each frame, and a library's general conversion costs far more than
// the division (the web build's strtof does 128-bit long double arithmetic in software). Used by
// those texts and by the web build's from_chars; the tests hold it against the native from_chars.
#pragma once
#include <cstdint>

namespace plat {

// -?digits[.digits] with at most 7 digits in all, not followed by anything a longer number could
// go on with (a letter, a digit, a point): m / 10^k with m < 2^24 and k <= 7, both exact as
// floats, so the one division rounds correctly and gives the float strtof gives (the classic
// fast path of decimal conversion). False, value untouched, for anything else: the caller then
// asks the C library.
inline bool read_short_decimal(const char* first, const char* last, float& value, const char*& end) {
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  std::uint32_t m = 0;
  int digits = 0, after_point = 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto read_digits = [&] {
    const char* from = p;
    for (; p != last && is_digit(*p); ++p) {
      if (++digits > 7) return -1;
      m = m * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return static_cast<int>(p - from);
  };
  const int before_point = read_digits();
  if (before_point <= 0) return false;
  if (p != last && *p == '.') {
    ++p;
    after_point = read_digits();
    if (after_point <= 0) return false;
  }
  if (p != last) {
    const char c = *p;
    if (c == '.' || is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
  }
  static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  const float v = static_cast<float>(m) / kTens[after_point];
  value = negative ? -v : v;
  end = p;
  return true;
}

}  // namespace plat

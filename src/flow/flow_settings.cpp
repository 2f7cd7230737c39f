#include "flow/flow_settings.h"

namespace flow {

std::string ClipName(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {
// Length of the well-formed UTF-8 character at the start of `s` (shortest form, no surrogate,
// at most U+10FFFF); 0 when there is none.
size_t utf8_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

bool is_control(std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c < 0x20 || c == 0x7F;
  return ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;  // C1: U+0080..U+009F
}

std::string_view trim_spaces(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
}  // namespace

std::string CleanName(std::string_view text, size_t max_bytes) {
  std::string printable;  // from the first character that is not a space
  // Once past the limit nothing more can be kept: a huge stored text costs no more than a short one.
  for (size_t i = 0; i < text.size() && printable.size() <= max_bytes;) {
    const size_t n = utf8_length(text.substr(i));
    if (n == 0) {
      ++i;
      continue;
    }
    const std::string_view ch = text.substr(i, n);
    if (!is_control(ch) && !(printable.empty() && ch == " ")) printable.append(ch);
    i += n;
  }
  return std::string(trim_spaces(ClipName(trim_spaces(printable), max_bytes)));
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace flow

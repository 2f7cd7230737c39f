/*
 * Decodes names byte by byte, refusing control characters and malformed UTF-8, and turns that
 * verdict into the refusal a handler answers with.
 */
#include "relay/core/names.h"

#include <cstdint>

namespace arena::relay {

bool printable_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) return false;
      ++p;
      continue;
    }
    size_t more = 0;
    uint32_t cp = 0, least = 0;
    if ((b & 0xE0) == 0xC0)
      more = 1, cp = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0)
      more = 2, cp = b & 0x0F, least = 0x800;
    else if ((b & 0xF8) == 0xF0)
      more = 3, cp = b & 0x07, least = 0x10000;
    else
      return false;  // a continuation byte first, or 0xF8..0xFF
    // The lead byte and its continuation bytes must all fit before end, which keeps p[i] inside
    // the text.
    if (static_cast<size_t>(end - p) <= more) return false;
    for (size_t i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // C0 AF decodes to 0x2F, under the two-byte least of 0x80, so the overlong form is refused.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp <= 0x9F) return false;  // C1 controls, U+0080..U+009F
    p += more + 1;
  }
  return true;
}

wire::Refusal check_name(std::string_view text, size_t max_bytes) {
  // Size comes first, so an oversized text is never decoded; an empty one passes as None.
  if (text.size() > max_bytes) return wire::Refusal::NameTooLong;
  if (!printable_utf8(text)) return wire::Refusal::Malformed;
  return wire::Refusal::None;
}

}  // namespace arena::relay

// Names that players see: nicknames and room names reach every lobby and board,
// so the relay takes only text every client can show as it is.
#pragma once
#include <cstddef>
#include <string_view>

#include "relay/wire/wire.h"

namespace arena::relay {

// Whether `text` is valid UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF) holding no control character (C0, DEL or C1).
bool printable_utf8(std::string_view text);

// A name's verdict: NameTooLong over `max_bytes` bytes, Malformed when it is not
// printable UTF-8, otherwise None.
wire::Refusal check_name(std::string_view text, size_t max_bytes);

}  // namespace arena::relay

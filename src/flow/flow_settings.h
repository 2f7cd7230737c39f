// Settings of the scene flow that come with the build, and the answers a headless run gives in
// place of a player.
//
//   kMaxNameBytes             the longest nickname the relay accepts, in UTF-8 bytes
//   ClipName(text)            text cut to kMaxNameBytes at a character boundary
//   CleanName(text)           a nickname as the relay takes it: printable, trimmed, clipped
//
// What a headless run presses (Pilot_Answers) and the room to go back into after a lost connection
// belong to a world's match context (model/match_context.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace flow {

// The relay's "max_nickname_bytes" (assets/relay/relay.json): a longer name is refused there.
inline constexpr size_t kMaxNameBytes = 32;
// `text` without the bytes past `max_bytes`, cut so that no UTF-8 character is split.
std::string ClipName(std::string_view text, size_t max_bytes = kMaxNameBytes);
// `text` as a nickname every player can read and the relay accepts: malformed UTF-8 and control
// characters (C0, DEL, C1) removed, spaces trimmed at both ends, then cut by ClipName. Empty when
// nothing is left: the caller gives its default.
std::string CleanName(std::string_view text, size_t max_bytes = kMaxNameBytes);
// True when `text` holds nothing but blanks (spaces, tabs, line ends) or nothing at all.
bool IsBlank(std::string_view text);

}  // namespace flow

// Settings of the scene flow that come with the build, and the answers a headless run gives in
// place of a player.
//
//   kMaxNameBytes             the longest nickname the relay accepts, in UTF-8 bytes
//   ClipName(text)            text cut to kMaxNameBytes at a character boundary
//   CleanName(text)           a nickname as the relay takes it: printable, trimmed, clipped
//   Pilot()                   what a headless run presses: consent answer, test start, reward,
//                             the room to join, the exit from the match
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

// The presses a headless run makes as a player would; nothing is pressed while unset.
struct Pilot_Answers {
  std::optional<bool> consent;  // the consent screen: yes (true) or no, then close
  bool test_start = false;      // the lobby's test-start button, once, before the room
  bool reward = false;          // the lobby's rewarded-video button, once, before the room
  int room = -1;                // 0..14: that room's button, once the list is drawn (once a run)
  double exit_after = -1;       // seconds in the match before pressing Exit (< 0: never)
};
Pilot_Answers& Pilot();

// The room a match was played in when its connection was lost for good (the relay restarted, or
// the game that hosted it quit): the lobby goes back into the room of that name once it is
// connected again. Empty: none.
std::string& RoomToRejoin();

}  // namespace flow

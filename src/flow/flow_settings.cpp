#include "flow/flow_settings.h"


namespace flow {

std::string ClipName(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Pilot_Answers& Pilot() {
  static Pilot_Answers answers;
  return answers;
}

std::string& RoomToRejoin() {
  static std::string room;
  return room;
}

}  // namespace flow

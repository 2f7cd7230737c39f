#include "flow/flow_settings.h"

#include "platform/assets.h"
#include "platform/data.h"

namespace flow {

const std::string& privacy_policy_address() {
  static const std::string address = [] {
    std::string why;
    if (auto text = plat::read_asset_text("build_settings.json", &why)) {
      plat::DataParse doc = plat::Data::parse(*text);
      if (doc.data) {
        const plat::DataGet<std::string> url = doc.data->get_string("privacy_page");
        if (url.value && !url.value->empty()) return *url.value;
      }
    }
    return std::string(kDefaultPrivacyAddress);
  }();
  return address;
}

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

}  // namespace flow

/*
 * Loads the settings once and serves them from a shared cache. The first BuildSettings() call
 * reads the asset and hands its text to Parse(), which starts from the defaults and replaces each
 * field that passes its check. Problems are gathered in a list and logged after the cache is
 * filled, so later calls neither read nor log again until ForgetBuildSettings() empties it.
 */
#include "ads/build_settings.h"

#include "platform/assets.h"
#include "platform/data.h"
#include "platform/log.h"

#include <algorithm>
#include <optional>

namespace {

bool is_app_key(const std::string& s) {
  return s.size() == 48 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_address(const std::string& s) { return s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0; }

// Reads one text field into *out when present and well formed; a missing field keeps the default quietly.
void read_text(const plat::Data& doc, const char* key, bool (*valid)(const std::string&), const char* form,
               std::string* out, std::vector<std::string>* errors) {
  if (!doc.find(key)) return;
  plat::DataGet<std::string> v = doc.get_string(key);
  const std::string where = std::string(kBuildSettingsFile) + ": " + key + " ";
  if (!v) {
    errors->push_back(where + v.error);
  } else if (!valid(*v.value)) {
    errors->push_back(where + "is \"" + *v.value + "\", expected " + form);
  } else {
    *out = *v.value;
  }
}

std::optional<Build_Settings> g_settings;

}  // namespace

Build_Settings Build_Settings::Defaults() {
  return {"4b1e9d2c7a3f58e06d91c4b7a2e5f38d0c6b9a1e7f4d2c85",
          "https://play.google.com/store/apps/details?id=com.arena.heroes", "https://apps.apple.com/app/id1480612345",
          "https://arena-game.example.org/privacy"};
}

Build_Settings Build_Settings::Parse(std::string_view text, std::vector<std::string>* errors) {
  // Starting from the defaults lets each field fail alone: a 47-digit key is reported and keeps
  // its default, while the other three are still read.
  Build_Settings s = Defaults();
  plat::DataParse p = plat::Data::parse(text);
  if (!p.data) {
    errors->push_back(std::string(kBuildSettingsFile) + ": " + p.error);
    return s;
  }
  if (!p.data->is_object()) {
    errors->push_back(std::string(kBuildSettingsFile) + ": expected an object");
    return s;
  }
  read_text(*p.data, "ads_app_key", is_app_key, "48 lowercase hexadecimal digits", &s.ads_app_key, errors);
  read_text(*p.data, "store_android", is_address, "an http(s) address", &s.store_android, errors);
  read_text(*p.data, "store_ios", is_address, "an http(s) address", &s.store_ios, errors);
  read_text(*p.data, "privacy_page", is_address, "an http(s) address", &s.privacy_page, errors);
  return s;
}

const Build_Settings& BuildSettings() {
  if (!g_settings) {
    std::vector<std::string> errors;
    std::string why;
    if (std::optional<std::string> text = plat::read_asset_text(kBuildSettingsFile, &why))
      g_settings = Build_Settings::Parse(*text, &errors);
    else
      errors.push_back(std::string(kBuildSettingsFile) + ": " + why + "; using the built-in settings");
    // Reached empty only when the asset could not be read, since Parse() returns settings even for
    // damaged text. Storing the defaults caches the failure too, so it is logged once.
    if (!g_settings) g_settings = Build_Settings::Defaults();
    for (const std::string& e : errors) plat::log_error(e);
  }
  return *g_settings;
}

const std::string& PrivacyPage() { return BuildSettings().privacy_page; }

// Destroys the cached object, so a reference from BuildSettings() or PrivacyPage() must not be
// kept across this call.
void ForgetBuildSettings() { g_settings.reset(); }

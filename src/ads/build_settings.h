// The build's settings for advertising and the store, from assets/build_settings.json:
//
//   {"ads_app_key": "<48 lowercase hex digits>",
//    "store_android": "https://play.google.com/store/apps/details?id=...",
//    "store_ios": "https://apps.apple.com/app/id...",
//    "privacy_page": "https://..."}
//
// Every field has a built-in default. Reading never throws: a missing file, a damaged file or a
// field of the wrong kind or form keeps the default for what could not be read, and each problem
// is reported ("build_settings.json: ads_app_key is a number, expected a string").
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct Build_Settings {
  std::string ads_app_key;    // the advertising service's key for this game, 48 lowercase hex digits
  std::string store_android;  // the game's page in the Android store (also the desktop and web link)
  std::string store_ios;      // the game's page in the iOS app store
  std::string privacy_page;   // the advertising vendor's privacy page, linked from the consent screen

  static Build_Settings Defaults();
  // The settings in `text`; problems are appended to *errors.
  static Build_Settings Parse(std::string_view text, std::vector<std::string>* errors);
};

inline constexpr const char* kBuildSettingsFile = "build_settings.json";

// The settings of this build, read from the asset folder on first use (problems logged as errors).
const Build_Settings& BuildSettings();
// The advertising vendor's privacy page (the consent screen's link): BuildSettings().privacy_page.
const std::string& PrivacyPage();
// Reads them again on next use (tests that change the asset folder).
void ForgetBuildSettings();

// The build settings file: what it sets, and what a damaged one falls back to.
#include "ads/build_settings.h"
#include "platform/assets.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "tests/support/temp_dir.h"

namespace {

// Runs the real asset through the real parser. Parse swaps a bad field for its default, so a
// plausible value alone would prove nothing; the empty error list is what shows that every field
// was accepted.
TEST(BuildSettings, ShippedFileReadsCleanly) {
  std::vector<std::string> errors;
  const std::optional<std::string> text = plat::read_asset_text(kBuildSettingsFile);
  ASSERT_TRUE(text);
  const Build_Settings s = Build_Settings::Parse(*text, &errors);
  // The message part of a gtest check runs only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(s.ads_app_key.size(), 48u);
}

// Each row parses one small text and looks at one field. A refused value must leave that field at
// its default and add exactly one error, whether the fault is the type, the form of the value or
// the JSON itself.
TEST(BuildSettings, ReadsEachFieldAndKeepsTheDefaultForABadOne) {
  const Build_Settings d = Build_Settings::Defaults();
  // The pointer to member lets one loop check different string fields. The uppercase key row has
  // the full 48 digits, so it fails on letter case alone, while "abc" fails on length.
  struct Case {
    const char* text;
    const char* error;  // expected in the one error, "" for none
    std::string Build_Settings::*field;
    std::string want;
  } cases[] = {
      {R"({"store_ios": "https://apps.apple.com/app/id7"})", "", &Build_Settings::store_ios,
       "https://apps.apple.com/app/id7"},
      {R"({"ads_app_key": "0123456789abcdef0123456789abcdef0123456789abcdef"})", "", &Build_Settings::ads_app_key,
       "0123456789abcdef0123456789abcdef0123456789abcdef"},
      {R"({"ads_app_key": 12})", "build_settings.json: ads_app_key is a number, expected a string",
       &Build_Settings::ads_app_key, d.ads_app_key},
      {R"({"ads_app_key": "0123456789ABCDEF0123456789abcdef0123456789abcdef"})", "ads_app_key is \"0123",
       &Build_Settings::ads_app_key, d.ads_app_key},
      {R"({"ads_app_key": "abc"})", "expected 48 lowercase hexadecimal digits", &Build_Settings::ads_app_key,
       d.ads_app_key},
      {R"({"store_android": "market:details"})", "store_android is \"market:details\", expected an http(s) address",
       &Build_Settings::store_android, d.store_android},
      {R"({"privacy_page": null})", "privacy_page is null", &Build_Settings::privacy_page, d.privacy_page},
      {R"({"store_ios": )", "build_settings.json: line 1", &Build_Settings::store_ios, d.store_ios},
      {R"(["https://a"])", "expected an object", &Build_Settings::store_ios, d.store_ios},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    const Build_Settings s = Build_Settings::Parse(c.text, &errors);
    EXPECT_EQ(s.*c.field, c.want) << c.text;
    // An empty string starts with its terminating zero, so this is false for rows that expect no
    // error. Other rows match by substring and need give only the telling part of the message.
    if (*c.error) {
      ASSERT_EQ(errors.size(), 1u) << c.text;
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << c.text << ": " << errors.front();
    }
  }
}

TEST(BuildSettings, DamagedFileInTheAssetFolderGivesTheDefaultsAndIsLogged) {
  const std::string root = plat::asset_root();
  const testsupport::TempDir dir("arena-settings");
  ASSERT_FALSE(dir.path().empty());
  const std::string pattern = dir.path().string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read. The doubled comma breaks the JSON after a well-formed store_ios, yet the default is
  // expected below: a syntax error discards the whole file, including what came before it.
  std::ofstream(std::filesystem::path(pattern) / kBuildSettingsFile) << "{\"store_ios\": \"https://x\",,}";
  plat::set_asset_root(pattern);
  // Must follow the change of root and precede BuildSettings(), so that settings read earlier in
  // the process are not used again.
  ForgetBuildSettings();
  plat::LogCapture log;
  const Build_Settings s = BuildSettings();
  EXPECT_TRUE(log.contains_error("build_settings.json: line 1"));
  EXPECT_EQ(s.store_ios, Build_Settings::Defaults().store_ios);
  EXPECT_EQ(s.ads_app_key, Build_Settings::Defaults().ads_app_key);
  EXPECT_EQ(PrivacyPage(), Build_Settings::Defaults().privacy_page);

  std::filesystem::remove(std::filesystem::path(pattern) / kBuildSettingsFile);  // missing: defaults, logged
  ForgetBuildSettings();
  EXPECT_EQ(BuildSettings().store_android, Build_Settings::Defaults().store_android);
  EXPECT_TRUE(log.contains_error("using the built-in settings"));

  // Root and settings are both put back, or later tests in this process would go on with the
  // temporary folder's result.
  plat::set_asset_root(root);
  ForgetBuildSettings();
  std::filesystem::remove_all(pattern);
}

}  // namespace

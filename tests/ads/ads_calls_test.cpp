// The game's advertising calls against a recording SDK: start-up with the consent answer, the
// interstitial on every leave, the reward preference, the page bridge and the store link.
#include "ads/Scr_Rate.h"
#include "ads/ads_calls.h"
#include "ads/build_settings.h"
#include "ads/html_ads.h"
#include "model/contract.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

#include "tests/ads/recording_sdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace plat;

namespace {

// Each test runs real advertising code while the SDK installed by the fixture writes every request
// down as a string, then compares those strings, the log lines or the stored preferences with what
// is expected. The fixture holds the two things the tests share, the recorded call list and a
// preference store, and a test that loops over cases resets what the previous case left behind.
// Platform, link and page hooks are replaced per test and put back when the fixture is destroyed.
struct AdsCalls : ::testing::Test {
  AdsCalls() { ForgetBuildSettings(); }
  ~AdsCalls() override {
    // These overrides are static, so they outlast the test; the link and page lambdas also capture
    // test locals by reference, which are already gone here.
    System::override_platform(std::nullopt);
    System::override_open_url({});
    System::override_page_call({});
  }
  long count(const std::string& call) const { return std::count(ads.sdk.calls.begin(), ads.sdk.calls.end(), call); }
  // Counts exact matches at info level only; a longer line containing the text does not count.
  static long lines(const LogCapture& log, const std::string& text) {
    return std::count_if(log.lines().begin(), log.lines().end(),
                         [&](const LogCapture::Line& l) { return l.level == LogLevel::info && l.text == text; });
  }
  testsupport::InstalledSdk ads;
  Prefs prefs;  // the store a world would hand the calls
};

TEST_F(AdsCalls, StartUpPassesTheConsentAnswerThenCachesAndShowsTheBanner) {
  const std::string key = BuildSettings().ads_app_key;
  struct Case {
    std::optional<int> stored;  // "result_gdpr_sdk", absent when nullopt
    const char* consent;
  } cases[] = {{std::nullopt, "no"}, {0, "no"}, {1, "yes"}, {2, "no"}};
  // Only a stored 1 gives "yes"; the 2 case shows that being non-zero is not enough.
  for (const Case& c : cases) {
    prefs.DeleteAll();
    if (c.stored) prefs.SetInt(pref::kResultGdprSdk, *c.stored);
    ads.sdk.calls.clear();
    ads::Loading(prefs);
    // Comparing the whole list also fixes the order: init first, banner last.
    const std::vector<std::string> want{"init " + key + " 7 " + c.consent, "cache interstitial", "cache rewarded_video",
                                        "show banner"};
    EXPECT_EQ(ads.sdk.calls, want) << "stored " << (c.stored ? std::to_string(*c.stored) : "none");
  }
}

TEST_F(AdsCalls, EveryLeaveAsksForAnInterstitialAndLogsAdsWhetherOrNotOneIsReady) {
  LogCapture log;
  ads::AdsShow();  // nothing ready
  // Set after the first call, so the three requests cover one unready and two ready.
  ads.sdk.ready = Ads::kAllTypes;
  ads::AdsShow();
  ads::AdsShow();
  EXPECT_EQ(count("show interstitial"), 3);
  EXPECT_EQ(lines(log, "ads"), 3);
}

TEST_F(AdsCalls, TwoRewardPressesLeaveOneRewardWhetherOrNotAVideoWasShown) {
  LogCapture log;
  ads::TEST_Reward(prefs);  // no video ready: the reward is still granted
  EXPECT_EQ(prefs.GetInt(pref::kReward, 0), 1);
  ads::TEST_Reward(prefs);
  // Still 1 after the second press: the reward is set, not added up.
  EXPECT_EQ(prefs.GetInt(pref::kReward, 0), 1);
  EXPECT_EQ(count("show rewarded_video"), 2);
  EXPECT_EQ(lines(log, "reward"), 2);
}

TEST_F(AdsCalls, ComponentsActWhenTheirEntityStarts) {
  std::vector<std::string> page;
  System::override_page_call(
      [&](std::string_view f, std::string_view a) { page.push_back(std::string(f) + "(" + std::string(a) + ")"); });
  World w;
  w.Create("on")->Add<html_adsOn>();
  w.Create("off")->Add<html_adsOff>();
  w.Create("banner")->Add<ads_banner>();
  w.Create("remove")->Add<ads_removebanner>();
  EXPECT_TRUE(page.empty()) << "nothing before the entities start";
  // One frame starts all four entities. Page and SDK calls land in separate lists, so their order
  // relative to each other is not checked.
  w.Frame(0.02f);
  EXPECT_EQ(page, (std::vector<std::string>{"onVideoAds(onVideo)", "offVideoAds(offVideo)"}));
  EXPECT_EQ(ads.sdk.calls, (std::vector<std::string>{"show banner", "hide"}));
  EXPECT_NE(w.Find("HouseAds"), nullptr) << "the scene gets the house ads' view";
}

TEST_F(AdsCalls, RateButtonOpensThisPlatformsStorePage) {
  const Build_Settings& s = BuildSettings();
  // With equal addresses the cases below could not tell a wrong choice from a right one.
  ASSERT_NE(s.store_android, s.store_ios);
  struct Case {
    System::Platform platform;
    const std::string* page;
  } cases[] = {{System::Platform::ios, &s.store_ios},
               {System::Platform::android, &s.store_android},
               {System::Platform::desktop, &s.store_android},
               {System::Platform::web, &s.store_android}};
  for (const Case& c : cases) {
    // A fresh list per case, so exactly one opened page is expected each time.
    std::vector<std::string> opened;
    System::override_open_url([&](std::string_view u) {
      opened.emplace_back(u);
      return true;
    });
    System::override_platform(c.platform);
    Scr_Rate::btnRate();
    EXPECT_EQ(opened, std::vector<std::string>{*c.page}) << System::platform_name(c.platform);
  }
}

}  // namespace

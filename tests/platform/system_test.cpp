// Platform queries: which platforms show the on-screen controls, and where the page's functions
// and opened addresses go.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat;

namespace {
// The platform, the touch flag and both callbacks are static state of System, so TearDown resets
// all four or the next test would inherit them. The callbacks also refer to a local of the test
// body, which is gone by then.
struct SystemTest : ::testing::Test {
  void TearDown() override {
    System::override_platform(std::nullopt);
    System::set_touch_first(false);
    System::set_page_caller(nullptr);
    System::set_url_opener(nullptr);
  }
};
}  // namespace

TEST_F(SystemTest, TouchFirstBrowserCountsAsAPhone) {
  using P = System::Platform;
  struct Case {
    P platform;
    bool touch_first;
    bool mobile;
  };
  // The touch flag changes the answer for the web alone: phones count as mobile with it off, and a
  // desktop does not even with it on.
  const Case cases[] = {
      {P::desktop, false, false}, {P::desktop, true, false},  // a touch screen on a desktop keeps the mouse controls
      {P::web, false, false},     {P::web, true, true},      {P::android, false, true}, {P::ios, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(System::platform_name(c.platform)) + (c.touch_first ? " touch-first" : ""));
    System::override_platform(c.platform);
    // Set for each case, false included, or the flag from the touch-first web case would carry
    // over to the phones.
    System::set_touch_first(c.touch_first);
    EXPECT_EQ(System::is_mobile(), c.mobile);
  }
}

TEST_F(SystemTest, PageFunctionsAndAddressesReachTheInstalledHost) {
  std::vector<std::string> calls;
  System::call_page_function("onVideoAds", "onVideo");  // no page yet: logged, not delivered
  System::set_page_caller(
      [&](std::string_view n, std::string_view a) { calls.push_back(std::string(n) + "(" + std::string(a) + ")"); });
  EXPECT_FALSE(System::open_url("https://example.org/none")) << "no opener: nothing opens";
  System::set_url_opener([&](std::string_view u) {
    calls.push_back("open " + std::string(u));
    return true;
  });
  System::call_page_function("offVideoAds", "offVideo");
  EXPECT_TRUE(System::open_url("https://example.org/store"));
  // Comparing the whole list also proves that the early onVideoAds call was not held back and
  // delivered once a caller was installed.
  EXPECT_EQ(calls, (std::vector<std::string>{"offVideoAds(offVideo)", "open https://example.org/store"}));
}

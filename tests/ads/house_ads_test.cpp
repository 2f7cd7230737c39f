// The house ads: nothing is ready until started and cached, the interstitial's close control waits
// for its delay, the rewarded video counts down and reports its end, and the view shows each in a
// scene.
#include "platform/ads/house_ads.h"
#include "platform/assets.h"
#include "platform/gfx/house_ads_view.h"
#include "platform/gfx/widgets.h"
#include "platform/world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include "tests/support/temp_dir.h"

using namespace plat;
using Ads::HouseAds;
using Ads::Type;

namespace {

TEST(HouseAds, NothingIsReadyOrShownBeforeStartUpAndCaching) {
  HouseAds ads;
  for (Type t : {Type::banner, Type::interstitial, Type::rewarded_video}) {
    EXPECT_FALSE(ads.IsReady(t)) << Ads::type_name(t);
    EXPECT_FALSE(ads.Show(t)) << Ads::type_name(t);
  }
  // The last argument is the consent flag, read back through consent() below.
  ads.Initialize("key", Ads::kAllTypes, false);
  EXPECT_TRUE(ads.IsReady(Type::banner)) << "banners need no caching";
  EXPECT_FALSE(ads.Show(Type::interstitial)) << "not cached";
  EXPECT_FALSE(ads.Show(Type::rewarded_video)) << "not cached";
  EXPECT_EQ(ads.full_screen(), HouseAds::FullScreen::none);

  HouseAds banner_only;
  // The types are a bit mask. With only the banner's bit set, the Cache call that follows must not
  // make an interstitial ready.
  banner_only.Initialize("key", Ads::bit(Type::banner), true);
  banner_only.Cache(Type::interstitial);
  EXPECT_FALSE(banner_only.Show(Type::interstitial)) << "a type the SDK was not started for";
  EXPECT_TRUE(banner_only.consent());
}

// A picture that is missing, garbage or cut short keeps its ad type off; the others still show.
TEST(HouseAds, AdTypeWithoutAUsablePictureIsNeverReady) {
  const std::string root = asset_root();
  std::ifstream real(root + "/ads/interstitial.png", std::ios::binary);
  const std::string whole(std::istreambuf_iterator<char>(real), {});
  // Guards the edits below: an unreadable file gives an empty string, and substr(61) throws if the
  // text is shorter than that.
  ASSERT_GT(whole.size(), 100u);
  struct Case {
    const char* what;
    std::optional<std::string> banner;
    bool ready;
  };
  // The banner is damaged in a different way per row. Flipping the lowest bit of byte 60 keeps the
  // length and the PNG signature, so only a check of the contents can notice it.
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"garbage", std::string("GIF89a not a picture"), false},
      {"cut short", whole.substr(0, whole.size() / 2), false},
      {"one byte changed", whole.substr(0, 60) + static_cast<char>(whole[60] ^ 1) + whole.substr(61), false},
      {"whole", whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::TempDir dir("arena-houseads");
    ASSERT_FALSE(dir.path().empty());
    const std::string pattern = dir.path().string();
    std::filesystem::create_directories(std::string(pattern) + "/ads");
    // The interstitial is whole in every row, which shows that a bad banner does not hold back
    // another type. Both files are closed before Initialize runs.
    std::ofstream(std::string(pattern) + "/ads/interstitial.png", std::ios::binary) << whole;
    if (c.banner) std::ofstream(std::string(pattern) + "/ads/banner.png", std::ios::binary) << *c.banner;
    set_asset_root(pattern);
    HouseAds ads;
    ads.Initialize("key", Ads::kAllTypes, false);
    ads.Cache(Type::interstitial);
    EXPECT_EQ(ads.Show(Type::banner), c.ready);
    EXPECT_TRUE(ads.Show(Type::interstitial));
    // Restored inside the loop, so a failed folder check in the next pass cannot leave the test
    // with the root still changed.
    set_asset_root(root);
  }
}

TEST(HouseAds, InterstitialCloseAppearsOnlyAfterItsDelay) {
  HouseAds ads;
  ads.Initialize("key", Ads::kAllTypes, false);
  ads.Cache(Type::interstitial);
  // The video is cached too, so its refusal below can only come from the interstitial already
  // being up.
  ads.Cache(Type::rewarded_video);
  ASSERT_TRUE(ads.Show(Type::interstitial));
  EXPECT_FALSE(ads.Show(Type::rewarded_video)) << "one full-screen ad at a time";
  EXPECT_EQ(ads.full_screen(), HouseAds::FullScreen::interstitial);
  ads.Advance(HouseAds::kCloseDelaySeconds - 0.1f);
  EXPECT_FALSE(ads.close_shown());
  ads.Close();  // pressed where the control is not yet: nothing happens
  EXPECT_EQ(ads.full_screen(), HouseAds::FullScreen::interstitial);
  // Advance adds up: the delay less 0.1 s, then 0.1 s, just reaches the delay.
  ads.Advance(0.1f);
  EXPECT_TRUE(ads.close_shown());
  ads.Close();
  EXPECT_EQ(ads.full_screen(), HouseAds::FullScreen::none);
  // Shown again without a second Cache call.
  EXPECT_TRUE(ads.Show(Type::interstitial)) << "a house ad stays ready after it was shown";
}

TEST(HouseAds, RewardedVideoCountsDownThenReportsItsEndOnce) {
  HouseAds ads;
  int completed = 0;
  // A finished report adds 1 and an unfinished one 100, so a total of 1 means exactly one report,
  // and a good one.
  ads.on_rewarded_video_finished = [&](bool done) { completed += done ? 1 : 100; };
  ads.Initialize("key", Ads::kAllTypes, false);
  ads.Cache(Type::rewarded_video);
  ASSERT_TRUE(ads.Show(Type::rewarded_video));
  EXPECT_EQ(ads.reward_seconds_left(), 5);
  ads.Advance(1.5f);
  // Taking the length as the 5 s shown at the start, 3.5 s remain and read as 4, not cut down to
  // 3.
  EXPECT_EQ(ads.reward_seconds_left(), 4);
  // The total is now 1.5 + length - 1.6, which is 0.1 s short of the end; the next 0.2 s crosses
  // it.
  ads.Advance(HouseAds::kRewardSeconds - 1.6f);
  EXPECT_EQ(completed, 0);
  ads.Advance(0.2f);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(ads.full_screen(), HouseAds::FullScreen::none);
  ads.Advance(10);
  EXPECT_EQ(completed, 1);
}

// The view in a scene: each part active only while its ad shows, the close control after its delay.
TEST(HouseAdsView, ShowsWhatTheHouseAdsShowFrameByFrame) {
  // House() is one shared object, so the test resets it at both ends to keep ads from leaking
  // between tests.
  HouseAds& house = Ads::House();
  house.Reset();
  World w;
  HouseAdsView* view = EnsureHouseAdsView(w);
  ASSERT_EQ(EnsureHouseAdsView(w), view) << "one view per scene";
  // Takes an empty reference as inactive, and counts a part under an inactive parent as inactive
  // too.
  auto active = [](const Ref<Entity>& e) { return e && e->active_in_hierarchy(); };
  w.Frame(0.1f);
  EXPECT_FALSE(active(view->banner) || active(view->interstitial) || active(view->reward)) << "nothing ready";

  house.Initialize("key", Ads::kAllTypes, false);
  house.Cache(Type::interstitial);
  ASSERT_TRUE(house.Show(Type::banner));
  ASSERT_TRUE(house.Show(Type::interstitial));
  w.Frame(0.1f);
  EXPECT_TRUE(active(view->banner));
  EXPECT_TRUE(active(view->interstitial));
  EXPECT_FALSE(active(view->close));
  const int frames = static_cast<int>(HouseAds::kCloseDelaySeconds / 0.1f);
  // One frame has already run since the ad was shown. If frames is 30, the loop adds 28, making 29
  // frames or 2.9 s, one short of the delay.
  for (int i = 1; i < frames - 1; ++i) w.Frame(0.1f);
  EXPECT_FALSE(active(view->close)) << "still within the delay";
  w.Frame(0.1f);
  // The extra frame goes past the delay, so rounding in the summed 0.1 s steps cannot leave the
  // control hidden.
  w.Frame(0.1f);
  ASSERT_TRUE(active(view->close));
  // The handler is called directly, without pointer input; the frame after it lets the view take
  // up the change.
  view->close->Get<UiButton>()->on_click();
  w.Frame(0.1f);
  EXPECT_FALSE(active(view->interstitial));
  house.HideBanner();
  w.Frame(0.1f);
  EXPECT_FALSE(active(view->banner));
  house.Reset();
}

// The interstitial's own "Play again" takes it down at once, before the close control shows; on a
// phone held sideways the picture shrinks to fit the window and the button's area goes with it.
TEST(HouseAdsView, PlayAgainClosesTheInterstitialAndThePictureFitsAPhone) {
  HouseAds& house = Ads::House();
  house.Reset();
  World w;
  HouseAdsView* view = EnsureHouseAdsView(w);
  // The window is 390 high and the picture 400 at full size, so it has to shrink here.
  view->entity().Get<UiCanvas>()->pixels = {844, 390};
  house.Initialize("key", Ads::kAllTypes, false);
  house.Cache(Type::interstitial);
  ASSERT_TRUE(house.Show(Type::interstitial));
  w.Frame(0.1f);
  ASSERT_TRUE(view->interstitial->active_in_hierarchy());
  const UiPixelRect pic = UiScreenRect(*view->interstitial_picture, {844, 390});
  EXPECT_GE(pic.y, 0) << "the frame is cut at the top";
  EXPECT_LE(pic.y + pic.h, 390) << "the frame is cut at the bottom";
  EXPECT_NEAR(pic.w / pic.h, 640.f / 400.f, 0.01f) << "the picture keeps its shape";
  const UiPixelRect again = UiScreenRect(*view->play_again, {844, 390});
  // Pixel y grows downwards, so the button's area must start in the lowest quarter of the picture
  // and end above its bottom edge.
  EXPECT_GT(again.y, pic.y + 0.75f * pic.h) << "the button's area lies on the picture's own button";
  EXPECT_LT(again.y + again.h, pic.y + pic.h);
  // Close() does nothing this early, so the press below has to take the ad down without waiting
  // for the delay.
  EXPECT_FALSE(view->close->active_in_hierarchy());
  view->play_again->Get<UiPointerDown>()->on_pointer_down();
  w.Frame(0.1f);
  EXPECT_FALSE(view->interstitial->active_in_hierarchy()) << "Play again did nothing";
  // A window with room to spare leaves the picture at its own size and does not enlarge it.
  EXPECT_FLOAT_EQ(HouseAdsView::PictureScale({1280, 720}), 1.f);
  house.Reset();
}

}  // namespace

/*
 * Tracks which house ad is on screen and for how long, without drawing anything. Initialize must
 * come first, since offers refuses every type until then; Cache marks an ad ready, Show starts it,
 * and Advance, Close or PlayAgain ends a full-screen one.
 */
#include "platform/ads/house_ads.h"

#include "platform/assets.h"

#include <cmath>

namespace plat::Ads {

const char* HouseAds::picture(Type t) {
  switch (t) {
    case Type::banner: return "ads/banner.png";
    case Type::interstitial: return "ads/interstitial.png";
    case Type::rewarded_video: return "ads/reward.png";
  }
  return "ads/banner.png";
}

void HouseAds::Initialize(std::string_view app_key, Types types, bool consent) {
  app_key_ = std::string(app_key);
  types_ = types;
  consent_ = consent;
  initialized_ = true;
}

void HouseAds::Cache(Type t) {
  if (offers(t) && picture_problem(picture(t)).empty()) cached_ |= bit(t);
}

bool HouseAds::IsReady(Type t) const {
  if (!offers(t)) return false;
  // A banner needs no Cache: its picture is checked on each call instead.
  if (t == Type::banner) return picture_problem(picture(t)).empty();
  return (cached_ & bit(t)) != 0;
}

bool HouseAds::Show(Type t) {
  if (!IsReady(t)) return false;
  if (t == Type::banner) {
    banner_ = true;
    return true;
  }
  if (full_ != FullScreen::none) return false;
  full_ = t == Type::interstitial ? FullScreen::interstitial : FullScreen::rewarded_video;
  elapsed_ = 0;
  return true;
}

void HouseAds::HideBanner() { banner_ = false; }

void HouseAds::Advance(float dt) {
  // Written as !(dt > 0) so that a NaN step is ignored along with zero and negative ones.
  if (full_ == FullScreen::none || !(dt > 0)) return;
  elapsed_ += dt;
  if (full_ == FullScreen::rewarded_video && elapsed_ >= kRewardSeconds) {
    full_ = FullScreen::none;
    // The state is cleared before this call, so the callback can already show another full-screen
    // ad.
    if (on_rewarded_video_finished) on_rewarded_video_finished(true);
  }
}

void HouseAds::Close() {
  if (close_shown()) full_ = FullScreen::none;
}

void HouseAds::PlayAgain() {
  if (full_ == FullScreen::interstitial) full_ = FullScreen::none;
}

int HouseAds::reward_seconds_left() const {
  if (full_ != FullScreen::rewarded_video) return 0;
  // With 3.2 of the 5 seconds gone, 1.8 remain and the result is 2.
  return static_cast<int>(std::ceil(kRewardSeconds - elapsed_));
}

HouseAds& House() {
  static HouseAds house;
  return house;
}

}  // namespace plat::Ads

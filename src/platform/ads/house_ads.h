// House ads: the advertising SDK's operations served by the game itself, with no outside service.
// Its pictures come from the asset folder (ads/banner.png, ads/interstitial.png, ads/reward.png);
// an ad type whose picture is missing or damaged (see plat::picture_problem) is never ready.
//
//   banner          ready once initialised for banners; Show puts it at the bottom until HideBanner
//   interstitial    ready after Cache; covers the screen; its close control appears after
//                   kCloseDelaySeconds and Close() (the control's press) takes it down
//   rewarded video  ready after Cache; a countdown panel of kRewardSeconds, then it closes by itself
//                   and on_rewarded_video_finished(true) is called
// A cached ad stays ready after it is shown (the pictures are local). While an interstitial or a
// rewarded video is on screen, another of either is refused.
//
// This is the state only; it moves on through Advance(dt), which the drawing view
// (gfx/house_ads_view.h) calls once per frame of the scene that shows it.
#pragma once
#include "platform/ads.h"

#include <string>

namespace plat::Ads {

class HouseAds final : public Sdk {
 public:
  static constexpr float kCloseDelaySeconds = 3;  // interstitial: until its close control shows
  static constexpr float kRewardSeconds = 5;      // rewarded video: length of the countdown

  enum class FullScreen : std::uint8_t { none, interstitial, rewarded_video };

  void Initialize(std::string_view app_key, Types types, bool consent) override;
  void Cache(Type t) override;
  bool IsReady(Type t) const override;
  bool Show(Type t) override;
  void HideBanner() override;

  // Seconds of the showing ad go by (frame time).
  void Advance(float dt);
  // The interstitial's close control was pressed: takes it down once the control shows.
  void Close();
  // The interstitial's own button ("Play again": the ad is the game's own) was pressed: takes it
  // down at once, back to the game.
  void PlayAgain();

  bool initialized() const { return initialized_; }
  bool consent() const { return consent_; }
  const std::string& app_key() const { return app_key_; }
  bool banner_shown() const { return banner_; }
  FullScreen full_screen() const { return full_; }
  bool close_shown() const { return full_ == FullScreen::interstitial && elapsed_ >= kCloseDelaySeconds; }
  // Whole seconds left of the rewarded video's countdown (rounded up); 0 when none is showing.
  int reward_seconds_left() const;

  // Picture of each ad type, relative to the asset folder.
  static const char* picture(Type t);
  // Back to the state before Initialize (tests).
  void Reset() { *this = HouseAds{}; }

 private:
  bool offers(Type t) const { return initialized_ && (types_ & bit(t)) != 0; }

  std::string app_key_;
  Types types_ = 0;
  bool initialized_ = false, consent_ = false;
  Types cached_ = 0;
  bool banner_ = false;
  FullScreen full_ = FullScreen::none;
  float elapsed_ = 0;  // seconds the full-screen ad has been showing
};

// The house ads instance that Current() returns by default.
HouseAds& House();

}  // namespace plat::Ads

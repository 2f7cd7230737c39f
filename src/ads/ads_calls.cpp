/*
 * Passes scene events on to the current ad SDK, first making sure the scene has a house ads view
 * to draw in. The components use their own entity's world; the plain functions skip that step when
 * given no world. Loading() initialises the SDK before it caches or shows anything.
 */
#include "ads/ads_calls.h"

#include "ads/build_settings.h"
#include "model/contract.h"
#include "platform/ads.h"
#include "platform/gfx/house_ads_view.h"
#include "platform/log.h"
#include "platform/prefs.h"

namespace ads {
namespace {
void attach(plat::World* scene) {
  if (scene) plat::EnsureHouseAdsView(*scene);
}
}  // namespace

void Loading(const plat::Prefs& prefs, plat::World* scene) {
  attach(scene);
  // A missing preference reads as 0, so consent is passed as false unless exactly 1 was stored.
  const bool consent = prefs.GetInt(pref::kResultGdprSdk, 0) == 1;
  plat::Ads::Sdk& sdk = plat::Ads::Current();
  sdk.Initialize(BuildSettings().ads_app_key, plat::Ads::kAllTypes, consent);
  sdk.Cache(plat::Ads::Type::interstitial);
  sdk.Cache(plat::Ads::Type::rewarded_video);
  sdk.Show(plat::Ads::Type::banner);
}

void AdsShow(plat::World* scene) {
  attach(scene);
  plat::Ads::Current().Show(plat::Ads::Type::interstitial);
  plat::log_info("ads");
}

void TEST_Reward(plat::Prefs& prefs, plat::World* scene) {
  attach(scene);
  plat::Ads::Current().Show(plat::Ads::Type::rewarded_video);
  prefs.SetInt(pref::kReward, 1);
  plat::log_info("reward");
}

}  // namespace ads

// The gate reads kResultGdpr, which says whether the question was answered; Loading() takes the
// answer itself from kResultGdprSdk.
void ads_loading::Start() {
  // A first launch asks the question first: starting now would start without the answer.
  if (world().prefs().GetInt(pref::kResultGdpr, 0) == 0) return;
  ads::Loading(world().prefs(), &entity().world());
}

void ads_banner::Start() {
  plat::EnsureHouseAdsView(entity().world());
  plat::Ads::Current().Show(plat::Ads::Type::banner);
}

void ads_removebanner::Start() {
  plat::EnsureHouseAdsView(entity().world());
  plat::Ads::Current().HideBanner();
}

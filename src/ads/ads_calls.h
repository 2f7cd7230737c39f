// The game's advertising calls, made at fixed points of the scene flow through plat::Ads::Current():
//
//   ads_loading       component: when its entity starts, Loading(), once the consent question has
//                     been answered ("result_gdpr" 1); before that the consent screen calls Loading()
//                     itself the moment the answer is given, so the SDK starts with the answer
//   ads_banner        component: when its entity starts, shows a bottom banner
//   ads_removebanner  component: when its entity starts, hides the banner
//   Loading()         start-up: initialise with the build's app key, the three ad types and the consent
//                     answer (preference "result_gdpr_sdk" == 1), cache an interstitial and a
//                     rewarded video, show a bottom banner
//   AdsShow()         an interstitial, then the log line "ads"; the match calls it every time this
//                     client has left the room, whatever ended the match
//   TEST_Reward()     a rewarded video, then preference "reward" = 1 and the log line "reward"; the
//                     preference is set whether or not a video was shown, so two presses leave it 1
//                     (one head start for the next commander)
// The scene flow calls these plain functions (the match's AdsShow on leaving, the lobby's reward
// button, start-up's Loading) or carries the components; the consent screen's privacy link is
// PrivacyPage() in ads/build_settings.h, the rate button Scr_Rate::btnRate() in ads/Scr_Rate.h.
// None of these reads a result or waits: with nothing ready nothing is shown and the game goes on.
// Each component, and each call given its scene's world, puts the house ads' view into that scene
// (platform/gfx/house_ads_view.h) so whatever is showing is drawn there.
#pragma once
#include "platform/entity.h"
#include "platform/world.h"

namespace ads {

void Loading(const plat::Prefs& prefs, plat::World* scene = nullptr);
void AdsShow(plat::World* scene = nullptr);
void TEST_Reward(plat::Prefs& prefs, plat::World* scene = nullptr);

}  // namespace ads

class ads_loading final : public plat::Behaviour {
 public:
  void Start() override;
};

class ads_banner final : public plat::Behaviour {
 public:
  void Start() override;
};

class ads_removebanner final : public plat::Behaviour {
 public:
  void Start() override;
};

// The house ads on screen: a screen canvas "HouseAds" above every other canvas that shows what
// plat::Ads::House() is showing, and moves its clock on by each frame's time.
//
//   child "Banner"        the banner picture, centred on the bottom edge
//   child "Interstitial"  a dimmer over the whole window with the picture in the middle; its child
//                         "Close" (a button, top right of the picture) appears after the close delay,
//                         and "PlayAgain" over the picture's own button takes it down at once
//   child "Reward"        the rewarded video: the picture with a countdown text ("Reward in 4 s")
// A child is active only while its ad shows; nothing is drawn while nothing shows. The pictures
// shrink to fit a window smaller than they are (a phone held sideways), keeping their shape.
//
// A scene that shows ads needs the view: EnsureHouseAdsView(world) makes it once per scene (the
// ads components call it when they start). The ads' state lives on across scene loads, so an
// interstitial asked for just before a scene change goes on in the next scene's view.
#pragma once
#include "platform/entity.h"
#include "platform/world.h"

namespace plat {

class HouseAdsView final : public Behaviour {
 public:
  static constexpr int kSortOrder = 100;  // above the game's canvases

  Ref<Entity> banner, interstitial, close, reward;
  Ref<Entity> reward_text;
  Ref<Entity> interstitial_picture, reward_picture, play_again;

  // The pictures' scale for a window of `pixels`: 1, or less so a picture fits with a margin.
  static float PictureScale(Vec2 pixels);

  void LateUpdate() override;
};

// The scene's view (the root entity "HouseAds"), made when it has none.
HouseAdsView* EnsureHouseAdsView(World& w);

}  // namespace plat

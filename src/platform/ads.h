// The advertising SDK the game calls: start it once with the app key, the ad types and the
// player's consent; ask it to cache an ad type; show a bottom banner, an interstitial or a
// rewarded video; hide the banner. Nothing here blocks or waits: a call that finds no ad ready
// shows nothing and returns false, and the game goes on.
//
//   plat::Ads::Sdk& ads = plat::Ads::Current();
//   ads.Initialize(key, plat::Ads::kAllTypes, consent);
//   ads.Cache(plat::Ads::Type::interstitial);
//   if (!ads.Show(plat::Ads::Type::interstitial)) { /* none ready: nothing on screen */ }
//
// The one implementation built in is the house ads (platform/ads/house_ads.h): the game's own
// pictures from assets/ads/, drawn with the engine's widgets. Tests install their own Sdk.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat::Ads {

enum class Type : std::uint8_t { banner = 1, interstitial = 2, rewarded_video = 4 };
using Types = std::uint8_t;  // a set of Type bits
inline constexpr Types kAllTypes = 1 | 2 | 4;
inline constexpr Types bit(Type t) { return static_cast<Types>(t); }
const char* type_name(Type t);

class Sdk {
 public:
  virtual ~Sdk() = default;
  // Starts the SDK for `types`; `consent` is the player's consent to personalised advertising.
  virtual void Initialize(std::string_view app_key, Types types, bool consent) = 0;
  // Asks for an ad of type `t` to be made ready in advance.
  virtual void Cache(Type t) = 0;
  // Whether Show(t) would put an ad on screen now.
  virtual bool IsReady(Type t) const = 0;
  // Shows an ad of type `t` (a banner at the bottom of the screen); false when none is ready.
  virtual bool Show(Type t) = 0;
  virtual void HideBanner() = 0;

  // Called once when a rewarded video that Show started ends: `completed` is true when it was
  // watched to the end.
  std::function<void(bool completed)> on_rewarded_video_finished;
};

// The SDK the game uses: the house ads unless a test or a platform port installed another.
Sdk& Current();
// Installs `sdk` (not owned; it must outlive its use); nullptr restores the house ads.
void SetCurrent(Sdk* sdk);

}  // namespace plat::Ads

/*
 * Keeps one shared pointer to the installed ad SDK and falls back to the house ads while it is
 * null.
 */
#include "platform/ads.h"

#include "platform/ads/house_ads.h"

namespace plat::Ads {
namespace {
Sdk* g_sdk = nullptr;
}

const char* type_name(Type t) {
  switch (t) {
    case Type::banner: return "banner";
    case Type::interstitial: return "interstitial";
    case Type::rewarded_video: return "rewarded_video";
  }
  return "banner";
}

Sdk& Current() { return g_sdk ? *g_sdk : House(); }
void SetCurrent(Sdk* sdk) { g_sdk = sdk; }

}  // namespace plat::Ads

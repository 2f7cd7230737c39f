/*
 * Looks up the store address in the shared build settings at each press and opens it, keeping no
 * copy here.
 */
#include "ads/Scr_Rate.h"

#include "ads/build_settings.h"

const std::string& Scr_Rate::StoreAddress(plat::System::Platform p) {
  const Build_Settings& s = BuildSettings();
  return p == plat::System::Platform::ios ? s.store_ios : s.store_android;
}

void Scr_Rate::btnRate() { plat::System::open_url(StoreAddress(plat::System::platform())); }

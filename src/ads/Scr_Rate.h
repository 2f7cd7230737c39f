// The rate button: opens the game's page in this platform's store. iOS opens the iOS app store
// page; Android, desktop and the browser open the Android store page (a web page on the last two).
// Both addresses are build settings (ads/build_settings.h).
#pragma once
#include "platform/system.h"

#include <string>

class Scr_Rate {
 public:
  // The store page for platform `p`, from the build settings.
  static const std::string& StoreAddress(plat::System::Platform p);
  // Bound to the rate button: opens StoreAddress(this platform) through plat::System::open_url.
  static void btnRate();
};

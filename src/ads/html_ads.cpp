/*
 * Switches the hosting page's video ads from Start() alone; removing the entity undoes nothing.
 */
#include "ads/html_ads.h"

#include "platform/system.h"

void html_adsOn::Start() { plat::System::call_page_function("onVideoAds", "onVideo"); }
void html_adsOff::Start() { plat::System::call_page_function("offVideoAds", "offVideo"); }

// The hosting web page's video advertising, switched by components when their entity starts:
//   html_adsOn   calls the page's "onVideoAds" with "onVideo"
//   html_adsOff  calls the page's "offVideoAds" with "offVideo"
// Through plat::System::call_page_function: one call each, nothing returned or awaited; outside
// the browser there is no page and the call is only logged.
#pragma once
#include "platform/entity.h"

class html_adsOn final : public plat::Behaviour {
 public:
  void Start() override;
};

class html_adsOff final : public plat::Behaviour {
 public:
  void Start() override;
};

/*
 * Both answers take one path, which stores and saves them, starts the ads and swaps the question
 * for the matching panel. Closing starts the ads only if no answer has done so, then loads the
 * start screen. In a headless run Update calls the same click handlers, so both kinds of run share
 * all of this.
 */
#include "flow/GDPR.h"

#include "ads/ads_calls.h"
#include "ads/build_settings.h"
#include "flow/flow_settings.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

// Begins with a space because Start joins it directly to kTitle.
const char* const GDPR::kDefaultMainString =
    " personalises your advertising experience using the software of our advertising partner. Our "
    "advertising partner and its partners may collect and process personal data such as device identifiers, "
    "location data and other demographic and interest data to tailor the ads you see. By consenting you will "
    "see ads that our advertising partner and its partners believe are more relevant to you. To learn more, "
    "open the privacy policy below. By agreeing you confirm that you are over the age of 16 and would like "
    "personalised ads.";

void GDPR::Start() {
  if (mainText) mainText->text = std::string(kTitle) + mainString;
}

void GDPR::Update() {
  std::optional<bool>& consent = Match_Context::Of(world()).pilot.consent;
  shown_for_ += world().delta_time();
  if (!consent || shown_for_ < kPilotDelay) return;
  const bool yes = *consent;
  // consent is a reference into the match context, so this clears the stored answer itself and
  // later frames return early.
  consent.reset();  // answered once a run
  if (yes)
    onYesClick();
  else
    onNoClick();
  onCloseClick();
}

void GDPR::answer(int consent, plat::Ref<plat::Entity>& shown) {
  plat::Prefs& prefs = world().prefs();
  prefs.SetInt(pref::kResultGdpr, 1);
  prefs.SetInt(pref::kResultGdprSdk, consent);
  prefs.Save();  // the answer is given once: it must outlive a crash before the game ends
  // Must follow the writes above: the ads start from these preferences, and ads_started_ keeps a
  // later call from starting them again.
  start_ads();
  if (mainPanel) mainPanel->SetActive(false);
  if (shown) shown->SetActive(true);
}

void GDPR::onYesClick() { answer(1, yesPanel); }
void GDPR::onNoClick() { answer(0, noPanel); }

void GDPR::onPLClick() {
  const std::string& address = PrivacyPage();
  if (!plat::System::open_url(address)) plat::log_info("privacy policy: " + address);
}

void GDPR::onCloseClick() {
  start_ads();
  world().LoadScene(scene::kRoomStart);
}

void GDPR::start_ads() {
  if (ads_started_) return;
  ads_started_ = true;
  // No scene of its own: the start screen's banner component draws what this shows.
  ads::Loading(world().prefs());
}

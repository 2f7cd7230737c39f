// From launch to the lobby: the first scene, the consent question and its answers, the start
// screen's wait and its offline notice.
#include "flow/GDPR.h"
#include "ads/build_settings.h"
#include "model/contract.h"
#include "tests/ads/recording_sdk.h"
#include "tests/flow/flow_fixture.h"

using namespace flowtest;

namespace {

using StartUp = FlowTest;

// A new launch of the game: the first scene, with the preferences as they were left.
void launch(StartUp& t) {
  t.world().LoadScene(scene::kLoading);
  t.run(0.15f);  // the first scene, the scene it loads, that scene's start
}

TEST_F(StartUp, FirstLaunchAsksAndEachAnswerIsStoredAndShown) {
  struct Case {
    const char* button;
    int sdk;
    const char* panel;
  };
  for (const Case& c : {Case{"Yes", 1, "yesPanel"}, Case{"No", 0, "noPanel"}}) {
    SCOPED_TRACE(c.button);
    prefs().DeleteAll();
    launch(*this);
    ASSERT_EQ(world().scene(), scene::kGDPR);
    const std::string question = find<plat::UiText>("mainText")->text;
    EXPECT_EQ(question.rfind(std::string(GDPR::kTitle) + " personalises", 0), 0u) << question;
    EXPECT_NE(question.find("our advertising partner"), std::string::npos);
    EXPECT_NE(question.find("over the age of 16"), std::string::npos);
    click(c.button);
    EXPECT_EQ(prefs().GetInt(pref::kResultGdpr), 1);
    EXPECT_EQ(prefs().GetInt(pref::kResultGdprSdk, -1), c.sdk);
    EXPECT_FALSE(active("mainPanel"));
    EXPECT_TRUE(active(c.panel));
    EXPECT_FALSE(active(c.button[0] == 'Y' ? "noPanel" : "yesPanel"));
  }
}

TEST_F(StartUp, AfterARefusalTheNextLaunchGoesStraightToTheStartScreen) {
  launch(*this);
  click("No");
  world().Find("noPanel")->child(1)->Get<plat::UiButton>()->on_click();  // its Close
  run(0.1f);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  launch(*this);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  EXPECT_EQ(prefs().GetInt(pref::kResultGdprSdk, -1), 0);
}

TEST_F(StartUp, ClosingBeforeAnAnswerStoresNothingAndAsksAgainNextLaunch) {
  launch(*this);
  click("Close");
  run(0.1f);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  EXPECT_FALSE(prefs().HasKey(pref::kResultGdpr));
  EXPECT_FALSE(prefs().HasKey(pref::kResultGdprSdk));
  launch(*this);
  EXPECT_EQ(world().scene(), scene::kGDPR);
}

// The advertising SDK starts once a launch, with the answer: on a first launch the moment the
// answer is given (not at the first scene, before it), on later launches at the first scene.
TEST_F(StartUp, AdvertisingStartsWithTheAnswerTheMomentItIsGiven) {
  struct Case {
    const char* press;  // on the consent screen, in turn ("" : nothing)
    const char* first;  // the SDK's start-up
  };
  for (const Case& c : {Case{"Yes", "yes"}, Case{"No", "no"}, Case{"Close", "no"}}) {
    SCOPED_TRACE(c.press);
    prefs().DeleteAll();
    testsupport::InstalledSdk ads;
    auto inits = [&] {
      std::vector<std::string> out;
      for (const std::string& call : ads.sdk.calls)
        if (call.rfind("init ", 0) == 0) out.push_back(call.substr(call.rfind(' ') + 1));
      return out;
    };
    launch(*this);
    ASSERT_EQ(world().scene(), scene::kGDPR);
    EXPECT_TRUE(inits().empty()) << "started before the question was answered";
    click(c.press);
    EXPECT_EQ(inits(), std::vector<std::string>{c.first});
    if (std::string(c.press) != "Close") click("Close");  // the main panel's, still found by name
    run(0.2f);
    EXPECT_EQ(world().scene(), scene::kRoomStart);
    EXPECT_EQ(inits(), std::vector<std::string>{c.first}) << "started once";
    // The next launch: at the first scene, with the stored answer.
    ads.sdk.calls.clear();
    launch(*this);
    const std::string stored = prefs().GetInt(pref::kResultGdprSdk, 0) == 1 ? "yes" : "no";
    if (std::string(c.press) == "Close")
      EXPECT_EQ(world().scene(), scene::kGDPR) << "asked again";
    else
      EXPECT_EQ(inits(), std::vector<std::string>{stored});
  }
}

TEST_F(StartUp, PrivacyPolicyOpensThePartnersPage) {
  std::vector<std::string> opened;
  plat::System::override_open_url([&](std::string_view a) {
    opened.emplace_back(a);
    return true;
  });
  launch(*this);
  click("PrivacyPolicy");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], PrivacyPage());
  EXPECT_EQ(opened[0].rfind("https://", 0), 0u);
}

TEST_F(StartUp, HeadlessAnswerIsGivenOnceThenClosed) {
  match().pilot.consent = true;
  launch(*this);
  run(0.3f);
  EXPECT_EQ(world().scene(), scene::kGDPR) << "on screen for a moment, as a player would see it";
  run(0.4f);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  EXPECT_EQ(prefs().GetInt(pref::kResultGdprSdk, -1), 1);
  EXPECT_FALSE(match().pilot.consent.has_value());
}

TEST_F(StartUp, StartScreenLoadsTheLobbyAfterFiveSecondsWhateverTheNetwork) {
  plat::System::override_reachable(false);
  world().LoadScene(scene::kRoomStart);
  run(4.8f);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  run(0.4f);
  EXPECT_EQ(world().scene(), scene::kRoomName);
}

TEST_F(StartUp, OfflineNoticeHidesTwoSecondsAfterTheFirstPressAlthoughPressedTwice) {
  world().LoadScene(scene::kRoomStart);
  run(0.1f);
  plat::System::override_reachable(true);
  click("Btn_Online");
  EXPECT_FALSE(active("not_InterNet")) << "online: nothing to say";
  plat::System::override_reachable(false);
  run(2.1f);  // going offline warned unasked (below): that notice is over
  ASSERT_FALSE(active("not_InterNet"));
  click("Btn_Online");
  EXPECT_TRUE(active("not_InterNet"));
  run(1.0f);
  click("Btn_Online");  // its own hide comes 2 s after it
  run(1.1f);
  EXPECT_FALSE(active("not_InterNet")) << "the first press's hide";
  click("Btn_Online");
  EXPECT_TRUE(active("not_InterNet"));
  run(1.0f);
  EXPECT_FALSE(active("not_InterNet")) << "the second press's hide, though the third came later";
}

// Losing the internet while the start screen is up, or arriving on it offline (a lost connection
// brings the game here), shows the notice unasked, for as long as a press would; staying offline
// does not show it again, going offline again does.
TEST_F(StartUp, GoingOfflineShowsTheNoticeUnasked) {
  world().LoadScene(scene::kRoomStart);
  run(0.5f);
  EXPECT_FALSE(active("not_InterNet"));
  plat::System::override_reachable(false);
  run(0.1f);
  EXPECT_TRUE(active("not_InterNet"));
  run(2.1f);
  EXPECT_FALSE(active("not_InterNet")) << "hidden after 2 s, though still offline";
  plat::System::override_reachable(true);
  run(0.1f);
  plat::System::override_reachable(false);
  run(0.1f);
  EXPECT_TRUE(active("not_InterNet"));

  world().LoadScene(scene::kRoomStart);
  run(0.1f);
  EXPECT_TRUE(active("not_InterNet")) << "arriving offline";
}

}  // namespace

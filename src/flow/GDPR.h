// The consent screen: asks once whether the player consents to personalised advertising, stores
// the answer ("result_gdpr" 1 once answered, "result_gdpr_sdk" 1 for yes, 0 for no) and shows the
// matching after-answer panel; closing goes on to the start screen and stores nothing by itself.
// The advertising SDK waits for this screen: the answer starts it at once, with that answer (a
// screen closed unanswered starts it without consent).
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

#include <string>

class GDPR final : public plat::Behaviour {
 public:
  // The title in front of mainString: the subject of its sentence.
  static constexpr const char* kTitle = "This game";
  static const char* const kDefaultMainString;

  plat::Ref<plat::Entity> mainPanel;  // the question
  plat::Ref<plat::Entity> yesPanel;   // shown after a yes
  plat::Ref<plat::Entity> noPanel;    // shown after a no
  plat::Ref<plat::UiText> mainText;   // the question's text: kTitle, then mainString
  std::string mainString = kDefaultMainString;

  void Start() override;
  // A headless run answers once the screen has been up kPilotDelay: its answer, then close.
  static constexpr float kPilotDelay = 0.5f;  // seconds
  void Update() override;
  void onYesClick();
  void onNoClick();
  void onPLClick();     // the advertising partner's privacy page, in the system's browser
  void onCloseClick();  // on to the start screen

 private:
  void answer(int consent, plat::Ref<plat::Entity>& shown);
  // The advertising start-up with the stored answer, once.
  void start_ads();
  float shown_for_ = 0;  // seconds the screen has been up
  bool ads_started_ = false;
};

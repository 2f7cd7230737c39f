// The end-of-match panel and the exit control: exit leaves the room once, however often it is
// pressed; the match controller takes the client back to the lobby when the room is left.
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

class UI_Menu final : public plat::Behaviour {
 public:
  // The world's match context holds it as `menu`: the scene's menu, set when it starts.

  plat::Ref<plat::Entity> panel_end;  // hidden until the local commander has died
  bool chk = false;                   // the exit has been asked for
  plat::Ref<plat::UiText> txt_cause;  // the end panel's line that names what killed the commander

  void Start() override;
  void OnDestroy() override;
  void BtnExit();
};

// The start screen: loads the lobby 5 s after it starts, whatever the network state; the online
// button shows the offline notice for 2 s when the internet cannot be reached (each press hides
// it 2 s after itself; no hide is cancelled). Losing the internet while the screen is up, or
// arriving on it without one (a lost connection brings the game here), warns the same way unasked.
#pragma once
#include "platform/entity.h"
#include "platform/routine.h"

class UI_Start final : public plat::Behaviour {
 public:
  static constexpr float kLobbyDelay = 5;  // seconds from start to the lobby
  static constexpr float kNoticeTime = 2;  // seconds the offline notice stays up after a press

  plat::Ref<plat::Entity> not_InterNet;  // the offline notice

  void Awake() override;
  void Start() override;
  void Update() override;
  void Btn_Online();
  void Disnot_InterNet();

 private:
  plat::Routine loadads();
  bool was_reachable_ = true;  // at the last frame: a change to offline shows the notice
};

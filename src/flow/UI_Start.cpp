/*
 * Runs the wait for the lobby as a routine, while Update watches the connection and calls
 * Btn_Online only on the frame it drops.
 */
#include "flow/UI_Start.h"

#include "model/contract.h"
#include "platform/system.h"
#include "platform/world.h"

void UI_Start::Awake() {
  // Invoke in Btn_Online finds the method by this text, so the two must match.
  Method("Disnot_InterNet", [this] { Disnot_InterNet(); });
}

void UI_Start::Start() { StartRoutine(loadads()); }

plat::Routine UI_Start::loadads() {
  co_await plat::WaitSeconds{kLobbyDelay};
  world().LoadScene(scene::kRoomName);
}

void UI_Start::Update() {
  const bool reachable = plat::System::internet_reachable();
  if (was_reachable_ && !reachable) Btn_Online();
  was_reachable_ = reachable;
}

void UI_Start::Btn_Online() {
  if (plat::System::internet_reachable()) return;
  if (not_InterNet) not_InterNet->SetActive(true);
  Invoke("Disnot_InterNet", kNoticeTime);
}

void UI_Start::Disnot_InterNet() {
  if (not_InterNet) not_InterNet->SetActive(false);
}

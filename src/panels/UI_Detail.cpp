/*
 * Shows and hides the info panel, using a delayed call to Off_UI, and registers it in the match
 * context.
 */
#include "panels/UI_Detail.h"

#include "model/match_context.h"

void UI_Detail::Awake() {
  Method("Off_UI", [this] { Off_UI(); });
}

void UI_Detail::Start() { Match_Context::Of(world()).detail = this; }

void UI_Detail::OnDestroy() {
  if (UI_Detail*& in = Match_Context::Of(world()).detail; in == this) in = nullptr;
}

void UI_Detail::showDelay(float delay) {
  // A pending Off_UI also blocks showing, so an earlier timer cannot cut a new showing short.
  if (show || IsInvoking("Off_UI")) return;
  if (plat::Entity* m = main.get()) m->SetActive(true);
  show = true;
  Invoke("Off_UI", delay);
}

void UI_Detail::Off_UI() {
  show = false;
  if (plat::Entity* m = main.get()) m->SetActive(false);
}

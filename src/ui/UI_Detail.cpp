/*
 * Raises the panel and lowers it through a delayed invoke by name, so the name registered in Awake
 * must match the one showDelay uses.
 */
#include "ui/UI_Detail.h"

UI_Detail* UI_Detail::instance = nullptr;

void UI_Detail::Awake() { Method("Off_UI", [this] { Off_UI(); }); }

void UI_Detail::Start() { instance = this; }

void UI_Detail::OnDestroy() {
  if (instance == this) instance = nullptr;
}

void UI_Detail::showDelay(float delay) {
  if (show || IsInvoking("Off_UI")) return;
  if (plat::Entity* m = main.get()) m->SetActive(true);
  show = true;
  Invoke("Off_UI", delay);
}

void UI_Detail::Off_UI() {
  show = false;
  if (plat::Entity* m = main.get()) m->SetActive(false);
}

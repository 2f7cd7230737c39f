/*
 * Sums frame time and switches its own entity off at the time limit or once the info panel is
 * active.
 */
#include "ui/Match_Hint.h"

#include "platform/world.h"
#include "ui/UI_Detail.h"

std::string Match_Hint::Text(bool touch) {
  return touch ? "Stick: walk. Atk: attack. Touch nodes to gather; tap a slot to recruit or build."
               : "W A S D: walk. Click: attack. Touch nodes to gather; keys 1-9 or a slot recruit, "
                 "drag a building out to build.";
}

void Match_Hint::Update() {
  shown_ += world().delta_time();
  const UI_Detail* d = UI_Detail::In();
  // With no panel to look at, only the clock ends the hint.
  const plat::Entity* panel = d ? d->main.get() : nullptr;
  if (shown_ >= kSeconds || (panel && panel->active_self())) entity().SetActive(false);
}

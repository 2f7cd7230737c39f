// The overhead bar: a name text and a health slider that float under a commander, hero or node,
// and the upright bar rule that keeps such a bar level and one unit below its owner.
//
// A bar marked `upright` (the heroes') keeps the rule itself while a timed showing runs, whoever
// started the showing: the hero's own damage, a trap, anything else. Its owner is the entity it
// hangs under (its parent).
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

#include <string>

class ScrCanvasObj final : public plat::Behaviour {
 public:
  static constexpr const char* kReconnecting = " (reconnecting)";  // after the name of a player whose connection broke
  plat::Ref<plat::UiText> txt_name;                                // the owner's name
  plat::Ref<plat::UiSlider> slider_hp;                             // the owner's health, 0..its maximum
  bool show = false;                                               // a timed showing (showDelay) is running
  bool upright = false;  // template: keep the upright bar rule while `show` is true

  void Awake() override;
  // After every per-frame update: the upright bar rule, while an upright bar's showing runs.
  void LateUpdate() override;

  // Maximum first, then the value, so a value above the old maximum is kept.
  void setHP(float argHP, float argHPMax);
  // The name shows the text in lower case.
  void setText(const std::string& text);
  void showOn();
  // Shows both widgets, as showOn does; `show` is left as it is.
  void showOff();
  // Shows the bar for `delay` seconds, unless a showing is already running.
  void showDelay(float delay);
  void Off_UI();
  // A commander's name says "(reconnecting)" while its player's connection is broken.
  void MarkReconnecting();

 private:
  const plat::Entity* tagged_owner_ = nullptr;  // the owner on_commander_ was read of (compared only)
  bool on_commander_ = false;
};

// Upright bar rule, run after all per-frame updates: the bar keeps no turn about z and sits at the
// owner's world position lowered by 1 world unit in y.
void UprightBar(plat::Entity& bar, const plat::Entity& owner);

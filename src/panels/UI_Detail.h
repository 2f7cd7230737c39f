// The info panel: the picture, figures and costs of the hero or building kind last pressed, shown
// for a few seconds. A second press while it is up replaces its contents but not its time.
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

class UI_Detail final : public plat::Behaviour {
 public:
  // The world's match context holds it as `detail`: the scene's info panel, set when it starts.

  plat::Ref<plat::Entity> main;  // the panel's root, shown and hidden as a whole
  plat::Ref<plat::UiImage> img_spr;
  plat::Ref<plat::UiText> txt_hero;  // "HP {0} ATK {1}", or "Home"
  plat::Ref<plat::UiText> txt_food, txt_wood, txt_ston, txt_gold;
  plat::Ref<plat::UiText> txt_max;  // a building kind's count and limit, "n/m"; empty for heroes
  bool show = false;                // the panel is up

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  // Shows the panel for `delay` seconds, unless it is up already.
  void showDelay(float delay);
  void Off_UI();
};

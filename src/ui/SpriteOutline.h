// Pushes one colour into the "Color" property of the sprite renderer on the same entity, leaving
// its other per-renderer properties as they are.
#pragma once
#include "platform/entity.h"
#include "platform/gfx/render.h"

class SpriteOutline final : public plat::Behaviour {
 public:
  plat::Color color{1, 1, 1, 1};
  plat::Ref<plat::SpriteRenderer> spriteRenderer;  // looked up when the component is enabled

  void Awake() override;
  void Update() override;

 protected:
  void OnEnabledChanged() override;

 private:
  void apply();
};

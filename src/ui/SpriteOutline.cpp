/*
 * Sends `color` to the renderer again on every update, so a changed colour shows without a further
 * call; with no renderer found, nothing happens.
 */
#include "ui/SpriteOutline.h"

void SpriteOutline::Awake() {
  if (enabled()) OnEnabledChanged();
}

void SpriteOutline::OnEnabledChanged() {
  if (enabled()) spriteRenderer = entity().GetRef<plat::SpriteRenderer>();
  apply();  // on enable, and once more when disabled
}

void SpriteOutline::Update() { apply(); }

void SpriteOutline::apply() {
  plat::SpriteRenderer* r = spriteRenderer.get();
  if (!r) return;
  plat::MaterialPropertyBlock block;
  r->GetPropertyBlock(block);
  block.SetColor("Color", color);
  r->SetPropertyBlock(block);
}

/*
 * Combines a sprite's tints, picks the main camera, and converts points both ways between world
 * units and viewport pixels.
 */
#include "platform/gfx/render.h"

#include "platform/world.h"

namespace plat {

Color SpriteRenderer::final_color() const {
  const Color m = block_.GetColor("Color");
  return {color.r * m.r, color.g * m.g, color.b * m.b, color.a * m.a};
}

Camera* Camera::Main(const World& w) {
  for (const auto& e : w.entities()) {
    if (!e->active_in_hierarchy() || e->destroying()) continue;
    if (auto* c = e->Get<Camera>(); c && c->enabled() && c->main) return c;
  }
  return nullptr;
}

Vec2 Camera::WorldToScreen(Vec2 world, Vec2 pixels) const {
  const Vec3 c = entity().position();
  const float ppu = PixelsPerUnit(pixels);
  // Pixel y grows downwards, so it is flipped: with ortho_size 12 and 720 pixels of height, ppu is
  // 30 and a point 2 units above the camera lands at y 300.
  return {pixels.x * 0.5f + (world.x - c.x) * ppu, pixels.y * 0.5f - (world.y - c.y) * ppu};
}

Vec2 Camera::ScreenToWorld(Vec2 screen, Vec2 pixels) const {
  const Vec3 c = entity().position();
  const float ppu = PixelsPerUnit(pixels);
  return {c.x + (screen.x - pixels.x * 0.5f) / ppu, c.y - (screen.y - pixels.y * 0.5f) / ppu};
}

}  // namespace plat

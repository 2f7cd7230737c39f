/*
 * Works out colours and camera geometry for drawing: a contrasting halo for text, a sprite's final
 * tint, the main camera, and conversions between world units and pixels.
 */
#include "platform/gfx/render.h"

#include "platform/world.h"

#include <cmath>

namespace plat {

namespace {
// Relative luminance of an sRGB colour (channels 0..1).
double luminance(Color c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
}  // namespace

Color TextHalo(Color text) {
  constexpr Color dark{0.05f, 0.05f, 0.05f, 1}, light{0.95f, 0.95f, 0.95f, 1};
  const double l = luminance(text);
  // Contrast ratios (L1 + 0.05) / (L2 + 0.05) against each halo; the larger wins.
  const double on_dark = (l + 0.05) / (luminance(dark) + 0.05), on_light = (luminance(light) + 0.05) / (l + 0.05);
  // White text scores about 19.5 against dark and 0.9 against light, so it gets the dark halo, as
  // does a tie.
  Color h = on_dark >= on_light ? dark : light;
  h.a = 0.85f * text.a;
  return h;
}

Color SpriteRenderer::final_color() const {
  const Color m = block_.GetColor("Color");
  return {color.r * m.r, color.g * m.g, color.b * m.b, color.a * m.a};
}

// With several candidates, the first in the world's entity order wins.
Camera* Camera::Main(const World& w) {
  for (const auto& e : w.entities()) {
    if (!e->active_in_hierarchy() || e->destroying()) continue;
    if (auto* c = e->Get<Camera>(); c && c->enabled() && c->main) return c;
  }
  return nullptr;
}

// World y grows upwards and pixel y downwards, hence the minus. With ortho_size 12 and 1280 x 720
// a unit is 30 pixels, so a camera at (0, 0) puts (2, 1) at (700, 330).
Vec2 Camera::WorldToScreen(Vec2 world, Vec2 pixels) const {
  const Vec3 c = entity().position();
  const float ppu = PixelsPerUnit(pixels);
  return {pixels.x * 0.5f + (world.x - c.x) * ppu, pixels.y * 0.5f - (world.y - c.y) * ppu};
}

Vec2 Camera::ScreenToWorld(Vec2 screen, Vec2 pixels) const {
  const Vec3 c = entity().position();
  const float ppu = PixelsPerUnit(pixels);
  return {c.x + (screen.x - pixels.x * 0.5f) / ppu, c.y - (screen.y - pixels.y * 0.5f) / ppu};
}

}  // namespace plat

// The players' palette against the ground they walk on: every colour of the catalogue stands out
// from the field (the ground picture's mean colour under its tint) and from the minimap's
// background, so no player's marks vanish into the grass. The rule is a distance in RGB (each
// channel 0..1): at least kSeen from each background.
#include "content/values.h"
#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/gfx/render.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

constexpr float kSeen = 0.4f;

float distance(plat::Color a, plat::Color b) {
  return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// The picture's mean colour, tinted; nothing when it cannot be read.
std::optional<plat::Color> mean_colour(const std::string& file, plat::Color tint) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(file.c_str(), &w, &h, &n, 3);
  if (!px) return std::nullopt;
  double sum[3] = {0, 0, 0};
  for (long i = 0; i < static_cast<long>(w) * h; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += px[i * 3 + c];
  stbi_image_free(px);
  const double count = 255.0 * w * h;
  return plat::Color{static_cast<float>(sum[0] / count) * tint.r, static_cast<float>(sum[1] / count) * tint.g,
                     static_cast<float>(sum[2] / count) * tint.b, 1};
}

TEST(Palette, EveryPlayerColourStandsOutFromTheFieldAndTheMinimap) {
  std::vector<std::string> errors;
  const Match_Values v = ReadMatchValues(&errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto ground = mean_colour(plat::asset_root() + "/" + v.ground_sprite.path, v.ground_color);
  ASSERT_TRUE(ground) << "ground picture " << v.ground_sprite.path;
  Match_Context match;
  ASSERT_EQ(match.CheckCatalogue(), "");
  const Scr_GameData* data = match.Catalogue();
  ASSERT_NE(data, nullptr);
  ASSERT_GE(data->color.size(), 13u);
  const struct {
    const char* name;
    plat::Color colour;
  } grounds[] = {{"the field", *ground}, {"the minimap", v.map_background}, {"the camera's background", v.background}};
  for (std::size_t i = 0; i < data->color.size(); ++i)
    for (const auto& g : grounds)
      EXPECT_GE(distance(data->color[i], g.colour), kSeen)
          << "color[" << i << "] (" << data->color[i].r << ", " << data->color[i].g << ", " << data->color[i].b
          << ") vanishes on " << g.name;
}

// A player's name is drawn in its colour on a halo (TextHalo): dark under a light colour, light
// under a dark one. Against its halo every palette colour has a contrast ratio of at least 4.5, so
// a name reads on grass, on a building or on another name.
TEST(Palette, EveryPlayerColourReadsOnItsNameHalo) {
  auto lum = [](plat::Color c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  Match_Context match;
  ASSERT_EQ(match.CheckCatalogue(), "");
  const Scr_GameData* data = match.Catalogue();
  ASSERT_NE(data, nullptr);
  for (std::size_t i = 0; i < data->color.size(); ++i) {
    const plat::Color c = data->color[i], h = plat::TextHalo(c);
    const double a = lum(c), b = lum(h);
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << "color[" << i << "]";
    EXPECT_NEAR(h.a, 0.85f, 1e-6f) << "the halo is as opaque as an opaque name";
  }
}

}  // namespace

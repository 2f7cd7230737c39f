// What the drawing layer draws: sprites, cameras, and the animator's named flags.
//
// Index
//   MaterialPropertyBlock — per-renderer material properties ("Color")
//   SpriteRenderer        — a picture (or a plain rectangle) on an entity, in world units
//   Camera                — an orthographic camera; the main one follows the pointer into world space
//   Animator              — named boolean flags ("a_Atk") that animations and other entities read
//
// These are plain components: the headless build keeps and updates them but draws nothing. The
// desktop layer (gfx/display.h) draws them through SDL2.
#pragma once
#include "platform/entity.h"
#include "platform/types.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class World;

// Per-renderer material properties. The sprite material multiplies the picture by its "Color"
// property and by the renderer's own tint.
class MaterialPropertyBlock {
 public:
  void SetColor(std::string_view name, Color c) { colors_[std::string(name)] = c; }
  bool HasColor(std::string_view name) const { return colors_.find(name) != colors_.end(); }
  // The named colour, or opaque white when it is not set.
  Color GetColor(std::string_view name) const {
    auto it = colors_.find(name);
    return it == colors_.end() ? Color{} : it->second;
  }
  bool empty() const { return colors_.empty(); }

 private:
  std::map<std::string, Color, std::less<>> colors_;
};

// The halo drawn round a text in world space: a near-black for a light text, a near-white for a
// dark one (the one of the two with the higher contrast ratio to the text), at the text's opacity.
Color TextHalo(Color text);

class SpriteRenderer final : public Component {
 public:
  SpriteRef sprite;           // empty: a plain rectangle in `color`
  Color color;                // tint, multiplied with the picture
  Vec2 size{1, 1};            // drawn width and height, world units, before the entity's rotation
  int sort_order = 0;         // higher draws later (on top); ties go by z, then creation order
  bool upright = false;       // drawn level whatever the entity's rotation (pictures seen from the side)
  bool outline_only = false;  // plain rectangles: draw only the edge, `outline_width` world units thick
  float outline_width = 0.5f;

  // Copies of the per-renderer properties, as a material property block is read and written back.
  void GetPropertyBlock(MaterialPropertyBlock& out) const { out = block_; }
  void SetPropertyBlock(const MaterialPropertyBlock& in) { block_ = in; }
  // The colour the picture is multiplied by: tint × "Color".
  Color final_color() const;

 private:
  MaterialPropertyBlock block_;
};

class Camera final : public Component {
 public:
  float ortho_size = 12;  // half the visible height, world units; the width follows the window
  Color background{0.1f, 0.1f, 0.1f, 1};
  bool main = false;  // the camera the pointer and the window follow
  // Part of the window it draws into, as fractions of the window (x, y from the top left, w, h).
  float viewport_x = 0, viewport_y = 0, viewport_w = 1, viewport_h = 1;
  // A camera with `keep_picture` draws into its own picture only while its entity is active and
  // keeps showing the last picture when it is not (a minimap refreshed now and then).
  bool keep_picture = false;
  int depth = 0;                                   // cameras draw in ascending depth; the main one usually lowest
  std::uint32_t culling_mask = ~std::uint32_t{0};  // layers whose sprites this camera draws

  // The active main camera of the world, or nullptr.
  static Camera* Main(const World& w);

  // Conversions for a viewport of `pixels` (width, height): world point <-> pixel from its top left.
  Vec2 WorldToScreen(Vec2 world, Vec2 pixels) const;
  Vec2 ScreenToWorld(Vec2 screen, Vec2 pixels) const;
  // Pixels per world unit for that viewport.
  float PixelsPerUnit(Vec2 pixels) const { return pixels.y / (2 * ortho_size); }
};

class Animator final : public Component {
 public:
  void SetBool(std::string_view name, bool value) {
    for (Flag& f : flags_)
      if (f.name == name) {
        f.value = value;
        return;
      }
    flags_.push_back({std::string(name), value});
  }
  // False for a flag never set.
  bool GetBool(std::string_view name) const {
    for (const Flag& f : flags_)
      if (f.name == name) return f.value;
    return false;
  }

 private:
  // An animator holds a handful of flags, read and set every step by name: a short flat list
  // beats a map here.
  struct Flag {
    std::string name;
    bool value;
  };
  std::vector<Flag> flags_;
};

}  // namespace plat

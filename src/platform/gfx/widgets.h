// Interface widgets as components on entities. The widget tree is retained: a canvas entity is
// the root, and its active children are drawn in the order of the children (a panel's children are
// its slots). The desktop layer draws the tree with Dear ImGui and reports clicks, pointer-downs and
// edits back through the callbacks below, on the main thread, before the next frame.
//
// Index
//   UiCanvas     — root of a tree: the whole window, or a small panel in world space (overhead bars)
//   UiRect       — where a widget sits in a screen canvas
//   UiText, UiImage, UiSlider, UiButton, UiDropdown, UiInputField, UiPointerDown — the widgets
//   UiScreenRect — where a widget of a screen canvas lands in the window
//
// Placement: in a screen canvas a widget's rectangle is its UiRect, in pixels, relative to the
// rectangle of the nearest widget above it (the whole window for the canvas). In a world canvas a
// widget is centred on its entity's world position and `size` is in world units (y up).
//
// Stacking: in a screen canvas a widget lies over every widget drawn before it, so a child lies
// over its parent and over its earlier siblings, and takes the pointer where they overlap.
#pragma once
#include "platform/entity.h"
#include "platform/types.h"

#include <functional>
#include <string>
#include <vector>

namespace plat {

class UiCanvas final : public Component {
 public:
  enum class Space { screen, world };
  explicit UiCanvas(Space s = Space::screen) : space(s) {}
  Space space;
  int sort_order = 0;  // screen canvases draw in ascending order
  // Screen canvas: the window's size in pixels when it was last drawn (the display writes it), so
  // layouts can fit the window; the desktop window's first size until then.
  Vec2 pixels{1280, 720};
};

class UiRect final : public Component {
 public:
  Vec2 anchor{0, 0};   // point of the parent rectangle, as fractions from its top left
  Vec2 pivot{0, 0};    // point of this rectangle placed on the anchor, as fractions of its size
  Vec2 offset{0, 0};   // pixels added to the anchor point (x right, y down)
  Vec2 size{100, 30};  // pixels
};

class UiText final : public Component {
 public:
  std::string text;
  Color color{1, 1, 1, 1};
  float font_size = 16;  // pixels (screen) or world units (world canvas)
  bool centered = true;  // world canvas: centred on the entity; screen: centred in its rect
};

class UiImage final : public Component {
 public:
  SpriteRef sprite;  // empty: a plain rectangle in `color`
  Color color{1, 1, 1, 1};
  Vec2 size{1, 0.2f};  // world canvas only: width and height in world units
  // Set by a slider for its fill image: the part of the width shown, 0..1, from the left.
  float fill = 1;
  bool raycast = true;  // screen canvas: the pointer over it counts as over the interface
};

// A health bar or a settable value. In a world canvas it draws nothing itself: it scales its
// `fill` image to value / max_value.
class UiSlider final : public Component {
 public:
  float min_value = 0;
  float max_value = 1;
  float value = 0;  // kept inside min_value..max_value
  bool interactable = false;
  Ref<Entity> fill;  // the image entity whose width shows the value
  std::function<void(float)> on_value_changed;
  void set_max_value(float m);
  void set_value(float v);
  // (value - min) / (max - min), 0 when the range is empty.
  float normalized() const;
};

class UiButton final : public Component {
 public:
  std::string label;
  bool interactable = true;
  std::function<void()> on_click;
};

class UiDropdown final : public Component {
 public:
  std::vector<std::string> options;
  int value = 0;        // index of the chosen option
  std::string caption;  // shown on the closed dropdown when not empty, instead of the chosen option
  std::function<void(int)> on_value_changed;
};

class UiInputField final : public Component {
 public:
  std::string text;
  std::string placeholder;
  int character_limit = 32;
  std::function<void(const std::string&)> on_value_changed;
  std::function<void(const std::string&)> on_end_edit;
};

// An invisible area that reports the pointer going down on it.
class UiPointerDown final : public Component {
 public:
  std::function<void()> on_pointer_down;
};

// A rectangle in window pixels: top left corner, width and height.
struct UiPixelRect {
  float x = 0, y = 0, w = 0, h = 0;
  Vec2 center() const { return {x + w * 0.5f, y + h * 0.5f}; }
};

// Where `e` lies in a window of `window` pixels: its UiRect placed in its parent's rectangle, up
// to the root of its tree (the whole window).
UiPixelRect UiScreenRect(const Entity& e, Vec2 window);
// The same step for one widget: `e`'s UiRect in the rectangle `parent` (`parent` itself without one).
UiPixelRect UiPlace(const Entity& e, const UiPixelRect& parent);

}  // namespace plat

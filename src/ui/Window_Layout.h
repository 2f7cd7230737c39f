// A screen laid out by the window's size: the behaviour, on a screen canvas, calls its `lay_out`
// with the window's size in pixels (as the canvas was last drawn) at its first frame and whenever
// that size changes, so a screen made for 1280 × 720 can rearrange itself for a phone held
// sideways (844 × 390) or a larger window.
//
//   canvas->Add<Window_Layout>()->lay_out = [refs](plat::Vec2 window) { ... set UiRects ... };
//   Place(*entity, anchor, pivot, offset, size);   // one rectangle, as content_ui::rect makes it
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

#include <functional>

class Window_Layout final : public plat::Behaviour {
 public:
  std::function<void(plat::Vec2 window)> lay_out;
  void LateUpdate() override;

 private:
  plat::Vec2 laid_out_for_{-1, -1};
};

// Sets `e`'s rectangle (it gains a UiRect when it has none): anchor and pivot as fractions, offset
// and size in pixels.
void Place(plat::Entity& e, plat::Vec2 anchor, plat::Vec2 pivot, plat::Vec2 offset, plat::Vec2 size);

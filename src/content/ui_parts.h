// Building blocks of the screens the content lays out: a child entity with its rectangle, and a
// text on an entity.
#pragma once
#include "platform/gfx/widgets.h"
#include "platform/world.h"

#include <string>
#include <utility>

namespace content_ui {

// A child of `parent` named `name`, placed by anchor and pivot (0..1 of the parent / of itself),
// offset and size in pixels.
inline plat::Entity* rect(plat::World& w, plat::Entity* parent, const char* name, plat::Vec2 anchor, plat::Vec2 pivot,
                          plat::Vec2 offset, plat::Vec2 size) {
  plat::Entity* e = w.Create(name, parent);
  auto* r = e->Add<plat::UiRect>();
  r->anchor = anchor;
  r->pivot = pivot;
  r->offset = offset;
  r->size = size;
  return e;
}

// Text `s` of `size` pixels on `e`, centred in its rectangle or from its left edge.
inline plat::UiText* text(plat::Entity& e, std::string s, float size, bool centered) {
  auto* t = e.Add<plat::UiText>();
  t->text = std::move(s);
  t->font_size = size;
  t->centered = centered;
  return t;
}

}  // namespace content_ui

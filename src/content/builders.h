// Building blocks that several templates share: a child entity, a sprite, and the overhead bar.
//
//   plat::Entity* dot = child(w, root, "MapDot");
//   sprite(*dot, v.marker_sprite, {v.marker_size, v.marker_size}, kMarkerOrder);
//   plat::Entity* bar = BuildOverheadBar(w, root, v.bar);
#pragma once
#include "content/values.h"
#include "platform/gfx/render.h"
#include "platform/world.h"

// A child of `parent` named `name`, at `local` (world units) from it.
plat::Entity* child(plat::World& w, plat::Entity& parent, const char* name, plat::Vec3 local = {});

// A sprite renderer on `e`: picture `s` drawn `size` world units large at drawing order `order`
// (higher in front), tinted `c`.
plat::SpriteRenderer* sprite(plat::Entity& e, plat::SpriteRef s, plat::Vec2 size, int order, plat::Color c = {});

// The overhead bar under `parent`: a world canvas with ScrCanvasObj whose child 0 / 0 is the slider
// and child 0 / 0 / 1 its fill image (the image the owner tints); child 0 / 1 is the name.
// nullptr in a world that is never drawn (World::never_drawn): there is nothing to look at.
plat::Entity* BuildOverheadBar(plat::World& w, plat::Entity& parent, const Bar_Values& v);

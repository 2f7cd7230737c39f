#include "content/builders.h"

#include "platform/gfx/widgets.h"
#include "ui/ScrCanvasObj.h"

#include <utility>

plat::Entity* child(plat::World& w, plat::Entity& parent, const char* name, plat::Vec3 local) {
  plat::Entity* e = w.Create(name, &parent);
  e->set_local_position(local);
  return e;
}

plat::SpriteRenderer* sprite(plat::Entity& e, plat::SpriteRef s, plat::Vec2 size, int order, plat::Color c) {
  auto* r = e.Add<plat::SpriteRenderer>();
  r->sprite = std::move(s);
  r->size = size;
  r->sort_order = order;
  r->color = c;
  return r;
}

plat::Entity* BuildOverheadBar(plat::World& w, plat::Entity& parent, const Bar_Values& v) {
  // A bar is only ever looked at: a world that is never drawn has none, which its owners' rules
  // handle as absent (they show, fill and name it when it is there).
  if (w.never_drawn()) return nullptr;
  plat::Entity* bar = child(w, parent, "Canvas", {0, -1, 0});
  bar->Add<plat::UiCanvas>(plat::UiCanvas::Space::world);
  auto* obj = bar->Add<ScrCanvasObj>();
  plat::Entity* group = child(w, *bar, "Bar");
  plat::Entity* slider_e = child(w, *group, "Slider_hp");
  auto* slider = slider_e->Add<plat::UiSlider>();
  plat::Entity* back = child(w, *slider_e, "Background");
  auto* back_img = back->Add<plat::UiImage>();
  back_img->color = v.background;
  back_img->size = {v.width, v.height};
  plat::Entity* fill = child(w, *slider_e, "Fill");
  auto* fill_img = fill->Add<plat::UiImage>();
  fill_img->size = {v.width * 0.94f, v.height * 0.6f};
  slider->fill = fill->ref();
  plat::Entity* name = child(w, *group, "Name", {0, -v.name_below, 0});
  auto* text = name->Add<plat::UiText>();
  text->font_size = v.name_size;
  obj->txt_name = name->GetRef<plat::UiText>();
  obj->slider_hp = slider_e->GetRef<plat::UiSlider>();
  return bar;
}

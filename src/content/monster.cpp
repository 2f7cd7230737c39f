/*
 * Reads a monster's sizes, physics and colours from JSON over built-in defaults, and registers the
 * recipe that assembles a monster entity from them. ReadMonsterValues hands the parsed object to
 * Monster_Reader, which overwrites a field only with a usable value and otherwise reports the
 * problem, so the result can be built from even when the file is broken. RegisterMonsterTemplates
 * keeps a copy of those values for its builder, which adds the parts in an order that matters,
 * NetTransform last. It also puts attack_of into the match context, the route by which touching
 * units learn what a monster takes from them.
 */
#include "content/monster.h"

#include "commander/Hero_Status.h"
#include "content/builders.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/data.h"
#include "platform/gfx/render.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "ui/ScrCanvasObj.h"
#include "world/Moster_Status.h"

#include <cmath>
#include <optional>

namespace {

constexpr const char* kFile = "templates/Monster.json";

// Drawing order: the ring under the heroes, the monster with them, the minimap dot under the
// commanders' dots.
constexpr int kRingOrder = 6;
constexpr int kMonsterOrder = 8;
constexpr int kMarkerOrder = -11;

// The members of Monster.json, each problem reported as "templates/Monster.json: path ...".
struct Monster_Reader {
  // Not owned. With null, problems are dropped and the defaults still hold.
  std::vector<std::string>* errors;
  // A view, so the text it points to must outlive the reader's last sprite() call.
  std::string_view file_text = {};  // the file as read, to name the line of a missing sprite

  void error(const std::string& text) const {
    if (errors) errors->push_back(std::string(kFile) + ": " + text);
  }
  // A length or mass: a finite number above 0.
  void positive(const plat::Data& d, std::string_view key, float& out, const std::string& path) const {
    if (!d.find(key)) return;  // absent: the built-in value stays
    // The checks run before `out` is written: a "size" of 0 is reported and 2.4 stays.
    const plat::DataGet<double> v = d.get_number(key);
    if (!v.value)
      error(path + std::string(key) + " " + v.error);
    else if (!(std::isfinite(*v.value) && *v.value > 0))
      error(path + std::string(key) + " is " + std::to_string(*v.value) + ", expected a number above 0");
    else
      out = static_cast<float>(*v.value);
  }
  void sprite(const plat::Data& d, std::string_view key, plat::SpriteRef& out, const std::string& path) const {
    if (!d.find(key)) return;
    const plat::DataGet<std::string> v = d.get_string(key);
    if (!v.value)
      error(path + std::string(key) + " " + v.error);
    else if (!plat::asset_exists(*v.value))
      error(plat::line_of(file_text, "\"" + *v.value + "\"") + path + std::string(key) + " names " + *v.value +
            ", which does not exist");
    else
      out.path = *v.value;
  }
  // Channels are judged one by one: {"r": 0.5, "g": 2} sets r, reports g, and leaves g, b and a as
  // they were.
  void color(const plat::Data& d, std::string_view key, plat::Color& out, const std::string& path) const {
    const plat::Data* c = d.find(key);
    if (!c) return;
    if (!c->is_object()) {
      error(path + std::string(key) + " " + c->mismatch(plat::Data::Kind::object));
      return;
    }
    float* parts[] = {&out.r, &out.g, &out.b, &out.a};
    const char* names[] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
      if (!c->find(names[i])) continue;
      const plat::DataGet<double> v = c->get_number(names[i]);
      // NaN fails both comparisons and so lands in the error branch too.
      if (v.value && *v.value >= 0 && *v.value <= 1)
        *parts[i] = static_cast<float>(*v.value);
      else
        error(path + std::string(key) + "." + names[i] + (v.value ? " is outside 0..1" : " " + v.error));
    }
  }
  // Null means absent or of the wrong kind. Only the second is reported, and the caller skips the
  // group either way.
  const plat::Data* object(const plat::Data& d, std::string_view key) const {
    const plat::Data* o = d.find(key);
    if (o && !o->is_object()) {
      error(std::string(key) + " " + o->mismatch(plat::Data::Kind::object));
      return nullptr;
    }
    return o;
  }
};

// What a commander or hero touching `monster` loses per second; nothing from an inert one.
std::optional<float> attack_of(const plat::Entity& monster) {
  const Moster_Status* m = monster.Get<Moster_Status>();
  // A negative `idd` marks the inert monster. Empty is not the same as an attack of 0, so callers
  // can tell the two apart.
  if (!m || m->idd < 0) return std::nullopt;
  return m->atk;
}

}  // namespace

Monster_Values ReadMonsterValues(std::vector<std::string>* errors) {
  // Starts out holding the defaults. Both early returns hand it back untouched, while a bad field
  // further down costs only that field.
  Monster_Values v;
  Monster_Reader r{errors};
  std::string why;
  const std::optional<std::string> text = plat::read_asset_text(kFile, &why);
  if (!text) {
    r.error(why);
    return v;
  }
  // Set before the first sprite() call, which needs it to name a line. `text` is a local that
  // lives as long as `r`.
  r.file_text = *text;
  const plat::DataParse p = plat::Data::parse(*text);
  if (!p.data || !p.data->is_object()) {
    r.error(p.data ? "expected an object" : p.error);
    return v;
  }
  const plat::Data& d = *p.data;
  r.positive(d, "size", v.size, "");
  r.positive(d, "body_radius", v.body_radius, "");
  r.positive(d, "reach_margin", v.reach_margin, "");
  r.positive(d, "linear_damping", v.linear_damping, "");
  r.positive(d, "density", v.density, "");
  // Group paths carry their own dot because the reader simply joins path and key: "ring." and
  // "size" give "ring.size".
  if (const plat::Data* g = r.object(d, "ring")) {
    r.sprite(*g, "sprite", v.ring_sprite, "ring.");
    r.positive(*g, "size", v.ring_size, "ring.");
    r.color(*g, "color", v.ring_color, "ring.");
  }
  if (const plat::Data* m = r.object(d, "minimap_marker")) {
    r.sprite(*m, "sprite", v.marker_sprite, "minimap_marker.");
    r.positive(*m, "size", v.marker_size, "minimap_marker.");
    r.color(*m, "color", v.marker_color, "minimap_marker.");
  }
  if (const plat::Data* b = r.object(d, "bar")) {
    r.positive(*b, "width", v.bar.width, "bar.");
    r.positive(*b, "height", v.bar.height, "bar.");
    r.color(*b, "background", v.bar.background, "bar.");
    r.positive(*b, "name_size", v.bar.name_size, "bar.");
    r.positive(*b, "name_below", v.bar.name_below, "bar.");
  }
  return v;
}

void RegisterMonsterTemplates(plat::Templates& templates, const Monster_Values& v) {
  // Captures `v` by value: the builder is kept and run later, when the caller's object (or the
  // default argument's temporary) may be gone.
  templates.Register(path::kMonster, [v](plat::Entity& root) {
    plat::World& w = root.world();
    root.tag = tag::kMonster;
    // Ring and map dot are missing in a world that is never drawn, so game rules must not depend
    // on these children.
    if (!w.never_drawn()) {  // only looked at
      plat::Entity* ring = w.Create("Ring", &root);
      sprite(*ring, v.ring_sprite, {v.ring_size, v.ring_size}, kRingOrder, v.ring_color);
    }
    auto* body = sprite(root, {}, {v.size, v.size}, kMonsterOrder, {1, 1, 1, 1});
    body->upright = true;  // the hero pictures are figures seen from the side
    auto* rb = root.Add<plat::Rigidbody>(plat::Rigidbody::Type::dynamic);
    rb->linear_damping = v.linear_damping;
    rb->density = v.density;
    plat::Collider::Circle(root, v.body_radius);
    // The trigger is measured from the solid circle, so it stays the larger one when body_radius
    // changes: by default 0.9 + 0.1 = 1.0.
    plat::Collider::Circle(root, v.body_radius + v.reach_margin, true);
    plat::Entity* bar = BuildOverheadBar(w, root, v.bar);
    root.Add<plat::Animator>()->SetBool(anim::kAtk, false);
    if (!w.never_drawn()) {  // the minimap's dot: only looked at
      plat::Entity* marker = w.Create("MapDot", &root);
      marker->layer = plat::Layers::Index(layer::kMinimap);
      sprite(*marker, v.marker_sprite, {v.marker_size, v.marker_size}, kMarkerOrder, v.marker_color);
    }

    auto* m = root.Add<Moster_Status>();
    // Needs the renderer that sprite() put on the root above, so this has to come after it.
    m->spr = root.GetRef<plat::SpriteRenderer>();
    // Without a bar the three references stay as Moster_Status set them up. With one, its root
    // must carry ScrCanvasObj, which is read without a check.
    if (bar) {
      m->canvasObj = bar->ref();
      const ScrCanvasObj* obj = bar->Get<ScrCanvasObj>();
      m->slider_hp = obj->slider_hp;
      m->text_name = obj->txt_name;
    }
    // Last: its stream block follows the monster's own `hp`.
    root.Add<plat::NetTransform>();
  });
  // The cast is unchecked: the templates may only serve worlds whose context is a Match_Context.
  templates.AddContextWiring(
      [](plat::WorldContext& context) { static_cast<Match_Context&>(context).monster_atk = attack_of; });
}

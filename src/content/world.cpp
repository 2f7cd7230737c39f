/*
 * Reads the resource nodes' designer values and turns them into one template per node plus the
 * spawner that uses them. Reading starts from a complete set of built-in values and overwrites a
 * field only after its own check passes, so a bad field costs that field and no other. The node
 * names link the parts: they are the keys looked up in the file, the names the templates are
 * registered under and the list handed to the spawner. Pass the same values to both building
 * functions so that these names agree.
 */
#include "content/world.h"

#include "content/builders.h"
#include "model/contract.h"
#include "platform/assets.h"
#include "platform/data.h"
#include "platform/gfx/render.h"
#include "platform/physics.h"
#include "platform/sensor.h"
#include "ui/ScrCanvasObj.h"
#include "world/Control_Map.h"
#include "world/Wood_Status.h"

#include <cstdio>
#include <optional>

namespace {

constexpr const char* kFile = "templates/World.json";
constexpr int kNodeOrder = 6;       // drawing order: under heroes and commanders
constexpr int kNodeDotOrder = -11;  // under the commanders' minimap dots

// Six significant digits keep messages readable: 0.1f widened to double is about 0.10000000149 but
// prints as 0.1.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Reads members into fields, collecting "templates/World.json: field ..." errors; an absent
// member leaves the built-in value.
struct Reader {
  // May be null: error() then drops the message, and the built-in values still apply.
  std::vector<std::string>* errors;
  std::string_view file_text = {};  // the file as read, to name the line of a missing sprite

  void error(const std::string& where, const std::string& what) const {
    if (errors) errors->push_back(std::string(kFile) + ": " + (where.empty() ? what : where + " " + what));
  }
  // Example: an hp of 0.25 for "Wood" adds "nodes.Wood.hp = 0.25 is outside 0.5..100000" after the
  // file name, and the field keeps 30. An empty `at` means a top-level member, named by its key
  // alone.
  void number(const plat::Data& d, const std::string& at, const char* key, float& out, float lo, float hi) const {
    if (!d.find(key)) return;
    const plat::DataGet<double> v = d.get_number(key);
    const std::string where = at.empty() ? key : at + "." + key;
    if (!v.value) return error(where, v.error);
    // Written as a negated "inside" test so that a NaN, which fails every comparison, is rejected
    // too.
    if (!(*v.value >= lo && *v.value <= hi))
      return error(where, "= " + num(*v.value) + " is outside " + num(lo) + ".." + num(hi));
    out = static_cast<float>(*v.value);
  }
  // Takes a path only when the asset exists. The search for its line includes the quotes, so a
  // longer path that merely contains this one does not match.
  void sprite(const plat::Data& d, const std::string& at, const char* key, plat::SpriteRef& out) const {
    if (!d.find(key)) return;
    const plat::DataGet<std::string> v = d.get_string(key);
    const std::string where = at.empty() ? key : at + "." + key;
    if (!v.value) return error(where, v.error);
    if (!plat::asset_exists(*v.value))
      return error(plat::line_of(file_text, "\"" + *v.value + "\"") + where,
                   "names " + *v.value + ", which does not exist");
    out.path = *v.value;
  }
  // Channels are checked one by one: a bad "g" is reported and keeps its built-in value while "r",
  // "b" and "a" are still taken.
  void color(const plat::Data& d, const std::string& at, const char* key, plat::Color& out) const {
    const plat::Data* c = d.find(key);
    if (!c) return;
    const std::string where = at.empty() ? key : at + "." + key;
    if (!c->is_object()) return error(where, c->mismatch(plat::Data::Kind::object));
    number(*c, where, "r", out.r, 0, 1);
    number(*c, where, "g", out.g, 0, 1);
    number(*c, where, "b", out.b, 0, 1);
    number(*c, where, "a", out.a, 0, 1);
  }
};

}  // namespace

World_Values ReadWorldValues(std::vector<std::string>* errors) {
  World_Values v;
  Reader r{errors};
  std::string why;
  const std::optional<std::string> text = plat::read_asset_text(kFile, &why);
  if (!text) {
    r.error("", why);
    return v;
  }
  // A view into `text`, which lives until the function returns. Set it before the first sprite()
  // call, which searches it for the line to report.
  r.file_text = *text;
  const plat::DataParse p = plat::Data::parse(*text);
  if (!p.data || !p.data->is_object()) {
    r.error("", p.data ? "expected an object" : p.error);
    return v;
  }
  const plat::Data& d = *p.data;
  if (const plat::Data* nodes = d.find("nodes")) {
    if (!nodes->is_object()) {
      r.error("nodes", nodes->mismatch(plat::Data::Kind::object));
    } else {
      // Walks the built-in nodes, not the file's members: the file can adjust a node but not add,
      // remove or rename one, and an unknown name in it is passed over without an error.
      for (Node_Values& n : v.nodes) {
        const plat::Data* e = nodes->find(n.name);
        if (!e) continue;
        const std::string at = "nodes." + n.name;
        if (!e->is_object()) {
          r.error(at, e->mismatch(plat::Data::Kind::object));
          continue;
        }
        r.sprite(*e, at, "sprite", n.sprite);
        r.number(*e, at, "hp", n.hp, 0.5f, 100000);
        r.number(*e, at, "size", n.size, 0.1f, 50);
        r.number(*e, at, "radius", n.radius, 0.1f, 25);
        r.color(*e, at, "dot_color", n.dot_color);
      }
    }
  }
  if (const plat::Data* b = d.find("bar")) {
    if (!b->is_object()) {
      r.error("bar", b->mismatch(plat::Data::Kind::object));
    } else {
      r.number(*b, "bar", "width", v.bar.width, 0.1f, 20);
      r.number(*b, "bar", "height", v.bar.height, 0.01f, 5);
      r.color(*b, "bar", "background", v.bar.background);
      r.number(*b, "bar", "name_size", v.bar.name_size, 0.05f, 5);
      r.number(*b, "bar", "name_below", v.bar.name_below, 0, 5);
    }
  }
  if (const plat::Data* m = d.find("minimap_dot")) {
    if (!m->is_object()) {
      r.error("minimap_dot", m->mismatch(plat::Data::Kind::object));
    } else {
      r.sprite(*m, "minimap_dot", "sprite", v.dot_sprite);
      r.number(*m, "minimap_dot", "size", v.dot_size, 0.1f, 50);
    }
  }
  r.number(d, "", "probe_radius", v.probe_radius, 0.1f, 50);
  return v;
}

void RegisterWorldTemplates(plat::Templates& templates, const World_Values& v) {
  for (const Node_Values& n : v.nodes) {
    // Captures copies because the builder is kept and run after this loop: a reference to `n` or
    // `v` could outlive what it refers to.
    templates.Register(n.name, [n, v](plat::Entity& root) {
      plat::World& w = root.world();
      root.tag = n.name;
      root.Add<plat::Rigidbody>(plat::Rigidbody::Type::fixed);
      plat::Collider::Circle(root, n.radius);
      auto* r = root.Add<plat::SpriteRenderer>();
      r->sprite = n.sprite;
      r->size = {n.size, n.size};
      r->sort_order = kNodeOrder;
      r->upright = true;  // trees, bushes and rocks stand up in the picture
      plat::Entity* bar = BuildOverheadBar(w, root, v.bar);
      if (!w.never_drawn()) {  // the minimap's dot: only looked at
        plat::Entity* dot = w.Create("MapDot", &root);
        dot->layer = plat::Layers::Index(layer::kMinimap);
        auto* dr = dot->Add<plat::SpriteRenderer>();
        dr->sprite = v.dot_sprite;
        dr->size = {v.dot_size, v.dot_size};
        dr->sort_order = kNodeDotOrder;
        dr->color = n.dot_color;
      }
      auto* ws = root.Add<Wood_Status>();
      // Starts full; the one file value sets both the amount and the capacity.
      ws->hp = ws->hpmax = n.hp;
      // `bar` can be null, in which case the node simply has no canvas reference.
      if (bar) ws->scr_canvasobj = bar->GetRef<ScrCanvasObj>();
    });
  }
}

plat::Entity* BuildControlMap(plat::World& w, const World_Values& v) {
  plat::Entity* e = w.Create("Control_Map");
  auto* sensor = e->Add<plat::Sensor>();
  sensor->radius = v.probe_radius;  // every layer: anything standing there occupies the spot
  auto* cm = e->Add<Control_Map>();
  // Names, not entities: each must match a template registered by RegisterWorldTemplates.
  for (const Node_Values& n : v.nodes) cm->objWood.push_back(n.name);
  cm->sensor = e->GetRef<plat::Sensor>();
  return e;
}

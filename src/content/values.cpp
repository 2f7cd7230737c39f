/*
 * Fills Player_Values and Match_Values from one JSON file each, on top of the defaults those
 * structs start with. A Reader opens the file, then its typed methods each copy one member into a
 * field if it is present and of the right kind. An absent member is silently skipped, a wrong one
 * is reported and skipped, and reading goes on. open() has to run first, since it also stores the
 * text in which sprite() looks up line numbers.
 */
#include "content/values.h"

#include "platform/assets.h"
#include "platform/data.h"

#include <optional>

namespace {

// Reads the members of one object into fields, collecting "file: path is missing"-style errors.
class Reader {
 public:
  Reader(std::string file, std::vector<std::string>* errors) : file_(std::move(file)), errors_(errors) {}

  // Each way to fail adds one error and returns empty, on which the callers return their defaults.
  std::optional<plat::Data> open() {
    std::string why;
    std::optional<std::string> text = plat::read_asset_text(file_, &why);
    if (!text) {
      error(why);
      return std::nullopt;
    }
    // Kept in the member rather than a local because sprite() searches it after open() has
    // returned.
    text_ = std::move(*text);
    plat::DataParse p = plat::Data::parse(text_);
    if (!p.data) {
      error(p.error);
      return std::nullopt;
    }
    if (!p.data->is_object()) {
      error("expected an object");
      return std::nullopt;
    }
    // The explicit move matters: p.data is a member of a local, which a plain return would copy
    // along with the whole tree.
    return std::move(p.data);
  }

  // Checks the kind only, not the range. Zero and negative numbers pass, as offsets and camera
  // positions may need them.
  void number(const plat::Data& d, std::string_view key, float& out, std::string_view path = {}) {
    if (!d.find(key)) return;  // absent: the built-in value stays
    plat::DataGet<double> v = d.get_number(key);
    if (v.value)
      out = static_cast<float>(*v.value);
    else
      error(name(path, key) + " " + v.error);
  }
  void sprite(const plat::Data& d, std::string_view key, plat::SpriteRef& out, std::string_view path = {}) {
    if (!d.find(key)) return;
    plat::DataGet<std::string> v = d.get_string(key);
    if (!v.value) {
      error(name(path, key) + " " + v.error);
    } else if (!plat::asset_exists(*v.value)) {
      error(plat::line_of(text_, "\"" + *v.value + "\"") + name(path, key) + " names " + *v.value +
            ", which does not exist");
    } else {
      // Only the path is replaced, and only once the asset is known to exist, so a misspelt name
      // leaves the default picture in place.
      out.path = *v.value;
    }
  }
  void color(const plat::Data& d, std::string_view key, plat::Color& out, std::string_view path = {}) {
    const plat::Data* c = d.find(key);
    if (!c) return;
    if (!c->is_object()) {
      error(name(path, key) + " " + c->mismatch(plat::Data::Kind::object));
      return;
    }
    // The joined name becomes the path of the channels: "camera" and "background" give
    // "camera.background", and a bad red is reported as "camera.background.r".
    const std::string p = name(path, key);
    number(*c, "r", out.r, p);
    number(*c, "g", out.g, p);
    number(*c, "b", out.b, p);
    number(*c, "a", out.a, p);
  }
  void strings(const plat::Data& d, std::string_view key, std::vector<std::string>& out) {
    const plat::Data* a = d.find(key);
    if (!a) return;
    if (!a->is_array()) {
      error(std::string(key) + " " + a->mismatch(plat::Data::Kind::array));
      return;
    }
    // Collected aside so that the list is replaced whole or not at all: ["a", 3] reports the
    // number and keeps the old list. An empty array is valid and empties it.
    std::vector<std::string> v;
    for (const plat::Data& s : a->items()) {
      if (!s.as_string()) {
        error(std::string(key) + " holds " + std::string(plat::kind_name(s.kind())) + ", expected strings");
        return;
      }
      v.push_back(*s.as_string());
    }
    out = std::move(v);
  }
  // Null for an absent group and for one of the wrong kind, with an error only for the latter. The
  // result points into `d`, which must stay alive while it is used.
  const plat::Data* object(const plat::Data& d, std::string_view key) {
    const plat::Data* o = d.find(key);
    if (o && !o->is_object()) {
      error(std::string(key) + " " + o->mismatch(plat::Data::Kind::object));
      return nullptr;
    }
    return o;
  }

 private:
  // Top-level members have an empty path and get no leading dot.
  static std::string name(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
  }
  void error(const std::string& text) {
    if (errors_) errors_->push_back(file_ + ": " + text);
  }
  std::string file_;
  std::string text_;  // the file as read
  // Not owned, may be null: problems then go unreported.
  std::vector<std::string>* errors_;
};

}  // namespace

Player_Values ReadPlayerValues(std::vector<std::string>* errors) {
  Player_Values v;
  Reader r("templates/Player.json", errors);
  // Holds the tree that the group pointers below point into, so it has to live to the end of the
  // function.
  const std::optional<plat::Data> d = r.open();
  if (!d) return v;
  r.number(*d, "player_speed", v.player_speed);
  r.number(*d, "player_hp", v.player_hp);
  r.sprite(*d, "sprite", v.sprite);
  r.number(*d, "size", v.size);
  r.number(*d, "body_radius", v.body_radius);
  r.number(*d, "sensor_radius", v.sensor_radius);
  r.strings(*d, "sensor_layers", v.sensor_layers);
  if (const plat::Data* m = r.object(*d, "minimap_marker")) {
    r.sprite(*m, "sprite", v.marker_sprite, "minimap_marker");
    r.number(*m, "size", v.marker_size, "minimap_marker");
  }
  if (const plat::Data* b = r.object(*d, "bar")) {
    r.number(*b, "width", v.bar.width, "bar");
    r.number(*b, "height", v.bar.height, "bar");
    r.color(*b, "background", v.bar.background, "bar");
    r.number(*b, "name_size", v.bar.name_size, "bar");
    r.number(*b, "name_below", v.bar.name_below, "bar");
  }
  // The file keeps x and y flat beside "size", and they land in the two halves of make_offset.
  // Giving just one leaves the other at its default.
  if (const plat::Data* m = r.object(*d, "make")) {
    r.sprite(*m, "sprite", v.make_sprite, "make");
    r.number(*m, "size", v.make_size, "make");
    r.number(*m, "x", v.make_offset.x, "make");
    r.number(*m, "y", v.make_offset.y, "make");
  }
  return v;
}

Match_Values ReadMatchValues(std::vector<std::string>* errors) {
  Match_Values v;
  Reader r("scenes/room_game.json", errors);
  const std::optional<plat::Data> d = r.open();
  if (!d) return v;
  r.number(*d, "arena_half", v.arena_half);
  if (const plat::Data* c = r.object(*d, "camera")) {
    r.number(*c, "ortho_size", v.camera_ortho, "camera");
    r.number(*c, "z", v.camera_z, "camera");
    r.color(*c, "background", v.background, "camera");
  }
  // Groups are independent: one that is absent or malformed leaves its own fields alone and does
  // not stop those after it.
  if (const plat::Data* f = r.object(*d, "follow")) r.number(*f, "smoothTime", v.smoothTime, "follow");
  // The four sides are separate members, so a file may change "w" alone and keep the default x, y
  // and h.
  if (const plat::Data* m = r.object(*d, "minimap")) {
    r.number(*m, "x", v.map_x, "minimap");
    r.number(*m, "y", v.map_y, "minimap");
    r.number(*m, "w", v.map_w, "minimap");
    r.number(*m, "h", v.map_h, "minimap");
    r.number(*m, "ortho_size", v.map_ortho, "minimap");
    r.color(*m, "background", v.map_background, "minimap");
  }
  if (const plat::Data* g = r.object(*d, "ground")) {
    r.sprite(*g, "sprite", v.ground_sprite, "ground");
    r.number(*g, "tile", v.ground_tile, "ground");
    r.color(*g, "color", v.ground_color, "ground");
  }
  if (const plat::Data* e = r.object(*d, "edge")) {
    r.number(*e, "width", v.edge_width, "edge");
    r.color(*e, "color", v.edge_color, "edge");
  }
  // Colours may be partial here as well: {"a": 0.5} changes the line's alpha and keeps its default
  // red, green and blue.
  if (const plat::Data* l = r.object(*d, "resource_line")) {
    r.number(*l, "size", v.line_size, "resource_line");
    r.color(*l, "color", v.line_color, "resource_line");
  }
  return v;
}

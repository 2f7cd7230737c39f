/*
 * Turns the text of the two template files into checked values and answers lookups on them by
 * resource path. Both public readers end in read_texts, which handles projectiles before buildings
 * and fills one Template_Values along the way, so that a building's tower can be checked against
 * the projectile names already collected there. Mistakes are added to a list instead of stopping
 * the read: a faulty entry is left out and the next one is still examined.
 */
#include "model/template_values.h"

#include "model/contract.h"
#include "model/field_reader.h"
#include "platform/assets.h"
#include "platform/data.h"

#include <algorithm>
#include <iterator>

using model_detail::Errors;
using model_detail::Fields;
using model_detail::quoted;

namespace {

// The error text in read_tower spells the layer names out by hand, so a layer added here has to be
// added there too.
constexpr std::string_view kLayers[] = {layer::kDefault, layer::kHeroMe, layer::kHero, layer::kHome, layer::kATK};

template <class T, std::size_t N>
bool contains(const T (&list)[N], std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The document's top-level object, or nullptr with the error recorded.
const plat::Data* parse_root(std::string_view text, Errors& errors, std::optional<plat::Data>& holder) {
  plat::DataParse p = plat::Data::parse(text);
  if (!p.data) {
    errors.add("", p.error);
    return nullptr;
  }
  // The returned pointer refers into `holder`, so the caller's optional must outlive every use of
  // the root. That is why read_texts declares it outside the if.
  holder = std::move(p.data);
  if (!holder->is_object()) {
    errors.add("", "the file " + holder->mismatch(plat::Data::Kind::object));
    return nullptr;
  }
  return &*holder;
}

// A template file's entry is an object under a template name; anything else is reported.
bool template_entry_fits(const plat::Data::Member& m, const std::string& entry, Errors& errors) {
  if (!model_detail::is_template_name(m.key)) {
    errors.add(entry, "not a template name (letters, digits, '_' and '-' only)");
    return false;
  }
  if (!m.value.is_object()) {
    errors.add(entry, "the template " + m.value.mismatch(plat::Data::Kind::object));
    return false;
  }
  return true;
}

void read_amms(const plat::Data& root, Errors& errors, Template_Values& out,
               const std::function<bool(std::string_view)>& file_exists) {
  // Set once the root is known to be an object, even an empty one. From here on may_name_amm
  // judges by amm_names; a text that fails to parse leaves the flag false.
  out.amm_file_read = true;
  for (const plat::Data::Member& m : root.members()) {
    // Has to come before the first continue, or a faulty entry's name would be lost.
    out.amm_names.push_back(m.key);
    const std::string entry = quoted(m.key);
    if (!template_entry_fits(m, entry, errors)) continue;
    Fields f(m.value, entry, errors);
    Amm_Template t;
    t.name = m.key;
    auto sprite = model_detail::read_sprite(f, "sprite", file_exists);
    auto size = f.number("size", 0.1, 10);
    auto radius = f.number("radius", 0.05, 5);
    // The three reads are judged by their empty results in the condition below, so this count only
    // has to catch what finish() adds.
    const std::size_t before = errors.list().size();
    f.finish();
    if (!sprite || !size || !radius || errors.list().size() != before) continue;
    t.sprite = *sprite;
    t.size = static_cast<float>(*size);
    t.radius = static_cast<float>(*radius);
    out.amms.push_back(std::move(t));
  }
}

// Errors go into the same list that read_homes is counting, so a faulty tower also drops its
// building. The empty result is therefore not mistaken for a building without a tower.
std::optional<Tower_Values> read_tower(const plat::Data& obj, const std::string& entry, Errors& errors,
                                       const Template_Values& known) {
  Fields f(obj, entry + " tower", errors);
  const std::size_t before = errors.list().size();
  Tower_Values t;
  if (auto amm = f.text("objAmm")) {
    // The value is a whole resource path. With the projectile file read, "Amm/Arrow" passes if an
    // entry Arrow is declared, while a bare "Arrow" fails on the prefix.
    if (!known.may_name_amm(*amm))
      f.error("objAmm " + quoted(*amm) + " names no projectile template in " + std::string(Template_Values::amm_file));
    else
      t.objAmm = plat::TemplateRef{*amm};
  }
  if (auto atk = f.number("atk", 1, 1000)) t.atk = static_cast<float>(*atk);
  if (auto r = f.number("sensor_radius", 1, 100)) t.sensor_radius = static_cast<float>(*r);
  if (auto p = f.number("sensor_period", 1, 3)) t.sensor_period = static_cast<float>(*p);
  if (const plat::Data* layers = f.array("sensor_layers")) {
    if (layers->size() == 0) f.error("sensor_layers is empty");
    std::size_t i = 0;
    for (const plat::Data& l : layers->items()) {
      const std::string* name = l.as_string();
      // The index advances for rejected items too, so it is the zero-based place in the file: a
      // bad third layer is reported as sensor_layers[2].
      const std::string where = "sensor_layers[" + std::to_string(i++) + "]";
      if (!name)
        f.error(where + " " + l.mismatch(plat::Data::Kind::string));
      else if (!is_known_layer(*name))
        f.error(where + " " + quoted(*name) + " is not a layer (Default, HeroMe, Hero, Home, ATK)");
      else
        t.sensor_layers.push_back(*name);
    }
  }
  // Must run before the count is compared, so that its own errors also reject the tower.
  f.finish();
  if (errors.list().size() != before) return std::nullopt;
  return t;
}

// Needs the projectile names in `out` already, since read_tower checks against them. Fields are
// read on past a failure, so one run can report several mistakes in the same entry.
void read_homes(const plat::Data& root, Errors& errors, Template_Values& out,
                const std::function<bool(std::string_view)>& file_exists) {
  out.home_file_read = true;
  for (const plat::Data::Member& m : root.members()) {
    out.home_names.push_back(m.key);
    const std::string entry = quoted(m.key);
    if (!template_entry_fits(m, entry, errors)) continue;
    Fields f(m.value, entry, errors);
    // Counting starts before the first field, so values can be stored as they arrive; a
    // half-filled `t` is thrown away below if the count has grown.
    const std::size_t before = errors.list().size();
    Home_Template t;
    t.name = m.key;
    if (auto v = f.text("homeName")) t.homeName = *v;
    if (auto v = f.text("tag")) {
      // Looks only at buildings accepted so far. Of two equal tags the later in the file gets the
      // error, and an entry that was dropped does not hold its tag.
      const auto same = std::find_if(out.homes.begin(), out.homes.end(),
                                     [&](const Home_Template& h) { return h.tag == *v; });
      if (is_reserved_tag(*v))
        f.error("tag " + quoted(*v) + " has a fixed meaning in the game; a building kind needs a tag of its own");
      else if (same != out.homes.end())
        f.error("tag " + quoted(*v) + " is also the tag of " + quoted(same->name) +
                "; each building kind needs a tag of its own");
      else
        t.tag = *v;
    }
    if (auto v = f.integer("homeMax", 1, 100)) t.homeMax = *v;
    if (auto v = f.text("hometype")) {
      if (auto ht = Scr_Type::homeType_named(*v))
        t.hometype = *ht;
      else
        f.error("hometype " + quoted(*v) + " is neither \"none\" nor \"gun\"");
    }
    if (auto v = f.number("hp", 1, 100000)) t.hp = static_cast<float>(*v);
    if (auto v = f.number("hpmax", 1, 100000)) t.hpmax = static_cast<float>(*v);
    if (auto v = model_detail::read_sprite(f, "sprite", file_exists)) t.sprite = *v;
    if (auto v = f.number("size", 0.5, 20)) t.size = static_cast<float>(*v);
    if (const plat::Data* tower = f.optional("tower")) {
      if (!tower->is_object())
        f.error("tower " + tower->mismatch(plat::Data::Kind::object));
      else
        t.tower = read_tower(*tower, entry, errors, out);
    }
    if (const plat::Data* trap = f.optional("trap")) {
      if (auto b = trap->as_bool())
        t.trap = *b;
      else
        f.error("trap " + trap->mismatch(plat::Data::Kind::boolean));
    }
    f.finish();
    // Leaving here keeps a bad hometype or tower from causing a second, misleading error in the
    // pairing check.
    if (errors.list().size() != before) continue;
    // A shooting building is marked as one, and only a shooting building is.
    if ((t.hometype == Scr_Type::homeType::gun) != t.tower.has_value()) {
      f.error(t.tower ? "has a tower but hometype \"none\"; a tower's hometype is \"gun\""
                      : "hometype \"gun\" without a tower");
      continue;
    }
    out.homes.push_back(std::move(t));
  }
}

}  // namespace

bool is_reserved_tag(std::string_view tag) { return tag == "Untagged" || contains(tag::kAll, tag); }
bool is_known_layer(std::string_view layer) { return contains(kLayers, layer); }

// The pointer refers into `homes` and is good only while that vector is unchanged. The first match
// in file order wins.
const Home_Template* Template_Values::home(std::string_view resource_path) const {
  if (!resource_path.starts_with(home_prefix)) return nullptr;
  const std::string_view name = resource_path.substr(home_prefix.size());
  for (const Home_Template& h : homes)
    if (h.name == name) return &h;
  return nullptr;
}

// Works as home() does, and its pointer depends on `amms` in the same way.
const Amm_Template* Template_Values::amm(std::string_view resource_path) const {
  if (!resource_path.starts_with(amm_prefix)) return nullptr;
  const std::string_view name = resource_path.substr(amm_prefix.size());
  for (const Amm_Template& a : amms)
    if (a.name == name) return &a;
  return nullptr;
}

namespace {
bool may_name(bool file_read, const std::vector<std::string>& names, std::string_view prefix,
              std::string_view resource_path) {
  // Tested before the prefix, so with an unread file even a path of the wrong kind is accepted.
  if (!file_read) return true;
  if (!resource_path.starts_with(prefix)) return false;
  return std::find(names.begin(), names.end(), resource_path.substr(prefix.size())) != names.end();
}
}  // namespace

bool Template_Values::may_name_home(std::string_view resource_path) const {
  return may_name(home_file_read, home_names, home_prefix, resource_path);
}

bool Template_Values::may_name_amm(std::string_view resource_path) const {
  return may_name(amm_file_read, amm_names, amm_prefix, resource_path);
}

namespace {
// Either text may be missing (the file could not be read); its error is then `unreadable`.
Template_Read read_texts(const std::string_view* home_text, const std::string_view* amm_text,
                         const std::string& home_unreadable, const std::string& amm_unreadable,
                         const std::function<bool(std::string_view)>& file_exists) {
  Template_Read r;
  // Projectiles first: tower components refer to them.
  Errors amm_errors{std::string(Template_Values::amm_file)};
  std::optional<plat::Data> amm_doc;
  if (!amm_text)
    amm_errors.add("", amm_unreadable);
  else if (const plat::Data* root = parse_root(*amm_text, amm_errors, amm_doc))
    read_amms(*root, amm_errors, r.values, file_exists);

  // Buildings are read whatever became of the projectiles. If that file failed, amm_file_read is
  // still false and no objAmm is reported as unknown.
  Errors home_errors{std::string(Template_Values::home_file)};
  std::optional<plat::Data> home_doc;
  if (!home_text)
    home_errors.add("", home_unreadable);
  else if (const plat::Data* root = parse_root(*home_text, home_errors, home_doc))
    read_homes(*root, home_errors, r.values, file_exists);

  // Projectile errors come first in the result, then building errors, each in the order they were
  // found.
  r.errors = std::move(amm_errors.list());
  r.errors.insert(r.errors.end(), home_errors.list().begin(), home_errors.list().end());
  return r;
}
}  // namespace

Template_Read Template_Values::Read(std::string_view home_text, std::string_view amm_text,
                                    const std::function<bool(std::string_view)>& file_exists) {
  return read_texts(&home_text, &amm_text, {}, {}, file_exists);
}

Template_Read Template_Values::ReadAssets() {
  std::string home_why, amm_why;
  const auto home = plat::read_asset_text(home_file, &home_why);
  const auto amm = plat::read_asset_text(amm_file, &amm_why);
  // The views borrow from the optionals above, which live until read_texts returns. A failed read
  // is passed on as a null pointer, not as an empty view, so an empty file still goes to the
  // parser and gets the parser's verdict.
  const std::string_view home_view = home ? std::string_view(*home) : std::string_view();
  const std::string_view amm_view = amm ? std::string_view(*amm) : std::string_view();
  return read_texts(home ? &home_view : nullptr, amm ? &amm_view : nullptr, "cannot be read (" + home_why + ")",
                    "cannot be read (" + amm_why + ")", [](std::string_view p) { return plat::asset_exists(p); });
}

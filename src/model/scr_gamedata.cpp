/*
 * Turns the catalogue's JSON text into a checked Scr_GameData, or into a list of what is wrong
 * with it. LoadAssets() fetches the template values and the text and hands both to Load(), which
 * parses the text and passes each list to its own reader. The readers share one Errors collector
 * and carry on after a bad entry, leaving defaults in its place, so one run reports the mistakes
 * of the whole file. Those half-filled records never get out: a single error makes Load() drop the
 * object.
 */
#include "model/scr_gamedata.h"

#include "model/field_reader.h"
#include "model/key_names.h"
#include "platform/assets.h"
#include "platform/data.h"
#include "platform/log.h"

#include <algorithm>
#include <optional>

using model_detail::Errors;
using model_detail::Fields;
using model_detail::quoted;

namespace {

// Authoring bounds of the designers' form.
constexpr double kHpMin = 20, kHpMax = 5000;
constexpr double kAtkMin = 5, kAtkMax = 100;
constexpr double kAtkDisMin = 3, kAtkDisMax = 100;
// Both ends are allowed, so a cost of 0 or 200 passes and 201 is an error. These are integers
// because costs are read as whole numbers, unlike the figures above.
constexpr std::int32_t kCostMin = 0, kCostMax = 200;

// `herogame_data[3] "Archer"`, or just `herogame_data[3]` when the entry has no usable name.
std::string entry_name(std::string_view list, std::size_t i, const plat::Data& item, std::string_view name_key) {
  std::string e = std::string(list) + "[" + std::to_string(i) + "]";
  // Peeks at the name through find() and not through Fields, so the reader still has to read the
  // name field itself to check it and mark it as known. The item must already be known to be an
  // object.
  if (const plat::Data* n = item.find(name_key))
    if (const std::string* s = n->as_string(); s && !s->empty()) e += " " + quoted(*s);
  return e;
}

// A template because hero_data and home_data share these four member names but no base class. A
// cost that fails to read keeps its default of 0.
template <class Record>
void read_costs(Fields& f, Record& r) {
  if (auto v = f.integer("food", kCostMin, kCostMax)) r.food = *v;
  if (auto v = f.integer("wood", kCostMin, kCostMax)) r.wood = *v;
  if (auto v = f.integer("ston", kCostMin, kCostMax)) r.ston = *v;
  if (auto v = f.integer("gold", kCostMin, kCostMax)) r.gold = *v;
}

void read_keys(const plat::Data& list, Errors& errors, Scr_GameData& out) {
  const auto items = list.items();
  // Every position gets an entry (empty when wrong) so that "is also KeyHero[i]" names the right one.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string entry = "KeyHero[" + std::to_string(i) + "]";
    const std::string* key = items[i].as_string();
    // Added before any check, so the slot stays empty on each `continue` below and KeyHero keeps
    // the positions of the file.
    out.KeyHero.emplace_back();
    if (!key) {
      errors.add("", entry + " " + items[i].mismatch(plat::Data::Kind::string));
      continue;
    }
    if (!is_known_key_name(*key)) {
      errors.add(entry,
                 quoted(*key) + " is not a key name the input system knows (such as \"Q\", \"1\", \"F1\", \"Space\")");
      continue;
    }
    // The search stops before the last element, which is this key's own slot. With "Q" at 0, 1 and
    // 2, slot 1 is left empty, so the errors for 1 and 2 both name KeyHero[0].
    const auto same = std::find(out.KeyHero.begin(), out.KeyHero.end() - 1, *key);
    if (same != out.KeyHero.end() - 1) {
      errors.add(entry, quoted(*key) + " is also KeyHero[" + std::to_string(same - out.KeyHero.begin()) +
                            "]; one key would recruit from two slots");
      continue;
    }
    out.KeyHero.back() = *key;
  }
}

// Works with two lists: `seen` has one element per file entry and serves the messages, while
// out.color receives just the valid colours and can be shorter. If color[0] is wrong and color[1]
// and color[2] are equal, the error names color[1], although that colour sits at out.color[0].
void read_colors(const plat::Data& list, Errors& errors, Scr_GameData& out) {
  const auto items = list.items();
  std::vector<std::optional<plat::Color>> seen;  // by position, empty where the entry is wrong
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string entry = "color[" + std::to_string(i) + "]";
    seen.emplace_back();
    if (!items[i].is_object()) {
      errors.add("", entry + " " + items[i].mismatch(plat::Data::Kind::object));
      continue;
    }
    Fields f(items[i], entry, errors);
    auto r = f.number("r", 0, 1);
    auto g = f.number("g", 0, 1);
    auto b = f.number("b", 0, 1);
    auto a = f.number("a", 0, 1);
    f.finish();
    // Tested after all four reads and finish(), so one bad channel does not hide errors in the
    // others or an unknown member.
    if (!r || !g || !b || !a) continue;
    const plat::Color c{static_cast<float>(*r), static_cast<float>(*g), static_cast<float>(*b), static_cast<float>(*a)};
    // This entry's own element is still empty here, and an empty optional never equals a colour,
    // so the search cannot match itself. Values are compared after narrowing to float, as they
    // will be stored.
    const auto same = std::find(seen.begin(), seen.end(), c);
    if (same != seen.end()) {
      f.error("the same colour as color[" + std::to_string(same - seen.begin()) + "]; two players would look alike");
      continue;
    }
    seen.back() = c;
    out.color.push_back(c);
  }
}

// `entries` and out.herogame_data must grow in step, one element each per file entry: the
// duplicate check finds a position in the records and uses it to look up the name in `entries`.
void read_heroes(const plat::Data& list, Errors& errors, const Template_Values& templates,
                 const std::function<bool(std::string_view)>& file_exists, Scr_GameData& out,
                 std::vector<std::string>& entries) {
  const auto items = list.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) {
      errors.add("", "herogame_data[" + std::to_string(i) + "] " + items[i].mismatch(plat::Data::Kind::object));
      // Placeholders for an entry that is no object; without them the later positions would shift
      // and messages would name the wrong hero.
      entries.emplace_back();
      out.herogame_data.emplace_back();
      continue;
    }
    Fields f(items[i], entry_name("herogame_data", i, items[i], "hero_name"), errors);
    hero_data h;
    if (auto v = f.text("hero_name")) h.hero_name = *v;
    if (auto v = model_detail::read_sprite(f, "hero_spr", file_exists)) {
      // Recruit slots are told apart by sprite: a second kind with the same one never gets a slot.
      const auto same = std::find_if(out.herogame_data.begin(), out.herogame_data.end(),
                                     [&](const hero_data& o) { return o.hero_spr == *v; });
      if (same != out.herogame_data.end())
        f.error("hero_spr " + quoted(v->path) + " is also the sprite of " +
                entries[static_cast<std::size_t>(same - out.herogame_data.begin())] +
                "; recruit slots are told apart by sprite");
      else
        h.hero_spr = *v;
    }
    // The range is checked on the double. Its ends are whole numbers that a float holds exactly,
    // so narrowing cannot carry a value outside them.
    if (auto v = f.number("hero_hp", kHpMin, kHpMax)) h.hero_hp = static_cast<float>(*v);
    if (auto v = f.number("hero_atk", kAtkMin, kAtkMax)) h.hero_atk = static_cast<float>(*v);
    if (auto v = f.number("hero_atk_dis", kAtkDisMin, kAtkDisMax)) h.hero_atk_dis = static_cast<float>(*v);
    // Stays empty when hero_type is missing or misspelt, so the empty objAmm check below fires
    // just for a kind that was read as gun. That is why the type is read before objAmm.
    std::optional<Scr_Type::heroType> type;
    if (auto v = f.text("hero_type")) {
      type = Scr_Type::heroType_named(*v);
      if (type)
        h.hero_type = *type;
      else
        f.error("hero_type " + quoted(*v) + " is neither \"swod\" nor \"gun\"");
    }
    if (auto v = f.text("objAmm", /*allow_empty=*/true)) {
      // The tests run from form to existence, and the first that fails gives the one error for
      // this value. The prefix test must come before substr(), which throws when its start lies
      // past the end of a shorter text. A swod kind may name a projectile too, and it is checked
      // the same way.
      if (v->empty()) {
        if (type == Scr_Type::heroType::gun) f.error("objAmm is empty; a gun kind needs a projectile template");
      } else if (!v->starts_with(Template_Values::amm_prefix) ||
                 !model_detail::is_template_name(v->substr(Template_Values::amm_prefix.size()))) {
        f.error("objAmm " + quoted(*v) + " is not \"" + std::string(Template_Values::amm_prefix) +
                "\" followed by a template name");
      } else if (!templates.may_name_amm(*v)) {
        f.error("objAmm " + quoted(*v) + " names no projectile template in " + std::string(Template_Values::amm_file));
      } else {
        h.objAmm = plat::TemplateRef{*v};
      }
    }
    read_costs(f, h);
    f.finish();
    // Keep every record, valid or not, so that indexes in later messages match the file.
    entries.push_back(f.entry());
    out.herogame_data.push_back(std::move(h));
  }
}

void read_homes(const plat::Data& list, Errors& errors, const Template_Values& templates,
                const std::function<bool(std::string_view)>& file_exists, Scr_GameData& out) {
  const auto items = list.items();
  // Grows in step with out.homegame_data, so a position found there also gives the earlier entry's
  // name for the duplicate message.
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) {
      errors.add("", "homegame_data[" + std::to_string(i) + "] " + items[i].mismatch(plat::Data::Kind::object));
      entries.emplace_back();
      out.homegame_data.emplace_back();
      continue;
    }
    Fields f(items[i], entry_name("homegame_data", i, items[i], "home_name"), errors);
    home_data h;
    if (auto v = f.text("home_name")) h.home_name = *v;
    if (auto v = model_detail::read_sprite(f, "home_spr", file_exists)) h.home_spr = *v;
    if (auto v = f.text("home_obj")) {
      // Looked up first but reported last, after the form and the template's existence. A refused
      // home_obj is left empty, and text() refuses empty text here, so a failed record never
      // counts as a duplicate.
      const auto same = std::find_if(out.homegame_data.begin(), out.homegame_data.end(),
                                     [&](const home_data& o) { return o.home_obj.path == *v; });
      if (!v->starts_with(Template_Values::home_prefix) ||
          !model_detail::is_template_name(v->substr(Template_Values::home_prefix.size())))
        f.error("home_obj " + quoted(*v) + " is not \"" + std::string(Template_Values::home_prefix) +
                "\" followed by a template name");
      else if (!templates.may_name_home(*v))
        f.error("home_obj " + quoted(*v) + " names no building template in " + std::string(Template_Values::home_file));
      else if (same != out.homegame_data.end())
        f.error("home_obj " + quoted(*v) + " is also the template of " +
                entries[static_cast<std::size_t>(same - out.homegame_data.begin())] +
                "; each building kind needs a template, and so a tag, of its own");
      else
        h.home_obj = plat::TemplateRef{*v};
    }
    read_costs(f, h);
    f.finish();
    entries.push_back(f.entry());
    out.homegame_data.push_back(std::move(h));
  }
}

}  // namespace

// Returns either a catalogue or errors, never both. Text that does not parse, or whose root is no
// object, ends the load at once with a single error, since there are no fields to read; later
// errors are collected to the end.
Scr_GameData::LoadResult Scr_GameData::Load(std::string_view text, std::string_view file_name,
                                            const Template_Values& templates,
                                            const std::function<bool(std::string_view)>& file_exists) {
  Errors errors{std::string(file_name)};
  LoadResult result;
  plat::DataParse parsed = plat::Data::parse(text);
  if (!parsed.data) {
    errors.add("", parsed.error);
    result.errors = std::move(errors.list());
    return result;
  }
  const plat::Data& root = *parsed.data;
  if (!root.is_object()) {
    errors.add("", "the catalogue " + root.mismatch(plat::Data::Kind::object));
    result.errors = std::move(errors.list());
    return result;
  }

  auto data = std::make_unique<Scr_GameData>();
  Fields top(root, "", errors);
  if (auto v = top.text("verNet")) data->verNet = *v;
  // Kept for the count check against the hero kinds below. It is null when the list cannot be
  // read, and that check is then skipped.
  const plat::Data* keys = top.array("KeyHero");
  if (keys) read_keys(*keys, errors, *data);
  if (const plat::Data* colors = top.array("color")) {
    read_colors(*colors, errors, *data);
    // Counts the entries in the file, not the accepted ones: 13 entries with one bad channel give
    // the error for that entry and no second one about a shortage.
    if (colors->size() < min_colors)
      errors.add("", "color holds " + std::to_string(colors->size()) + " colours; at least " +
                         std::to_string(min_colors) +
                         " are needed so that every player of a full room finds a free one");
  }
  std::vector<std::string> hero_entries;
  if (const plat::Data* heroes = top.array("herogame_data")) {
    read_heroes(*heroes, errors, templates, file_exists, *data, hero_entries);
    // Also counts file entries. The key check after it compares sizes one way: 26 keys for 27
    // kinds is an error, while spare keys are accepted.
    if (heroes->size() < min_hero_kinds)
      errors.add("", "herogame_data holds " + std::to_string(heroes->size()) + " hero kinds; at least " +
                         std::to_string(min_hero_kinds) + " are needed (monster kinds 0 to 25 are hero kinds)");
    // One hot key per recruit slot, and the panel holds one slot per hero kind.
    if (keys && keys->size() < heroes->size())
      errors.add("", "KeyHero holds " + std::to_string(keys->size()) + " keys for " + std::to_string(heroes->size()) +
                         " hero kinds; every recruit slot needs one");
  }
  if (const plat::Data* homes = top.array("homegame_data")) {
    read_homes(*homes, errors, templates, file_exists, *data);
    if (homes->size() == 0) errors.add("", "homegame_data is empty; the build panel needs at least one building kind");
  }
  // Must follow the reads of all five members, because a member not yet read would be reported as
  // unknown.
  top.finish();

  if (!errors.empty()) {
    result.errors = std::move(errors.list());
    return result;
  }
  result.catalogue = std::move(data);
  return result;
}

// Template errors do not stop the catalogue from being read, so both sets reach the caller in one
// list.
Scr_GameData::LoadResult Scr_GameData::LoadAssets() {
  Template_Read templates = Template_Values::ReadAssets();
  LoadResult result;
  std::string why;
  if (const auto text = plat::read_asset_text(file, &why)) {
    result = Load(*text, file, templates.values, [](std::string_view p) { return plat::asset_exists(p); });
  } else {
    result.errors.push_back(std::string(file) + ": cannot be read (" + why + ")");
  }
  // Load() may have succeeded against template values that were read with errors, so its catalogue
  // is dropped here. The match context looks at the catalogue pointer alone to decide whether
  // loading failed, and would otherwise never log these errors. They go in front: two template
  // errors and one catalogue error give a list of three, templates first.
  if (!templates.errors.empty()) {
    result.catalogue.reset();
    result.errors.insert(result.errors.begin(), templates.errors.begin(), templates.errors.end());
  }
  return result;
}

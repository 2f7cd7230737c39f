/*
 * Reads typed fields from a data object and collects problems as text lines, so one pass can
 * report several. Each getter first records its key as known, then looks it up; the checking ones
 * report a bad value and return an empty result. finish compares the object's members with the
 * recorded keys, so it has to come after the last read.
 */
#include "model/field_reader.h"

#include <algorithm>

namespace model_detail {

// Gives "file: entry: what", or "file: what" when entry is empty.
void Errors::add(std::string_view entry, std::string_view what) {
  std::string line = file_;
  line += ": ";
  if (!entry.empty()) {
    line += entry;
    line += ": ";
  }
  line += what;
  list_.push_back(std::move(line));
}

bool is_asset_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The test is <= so that a trailing slash yields a last, empty part and is refused: for "a/"
  // start becomes 2, equal to the size.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_template_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string quoted(std::string_view text) {
  std::string q = "\"";
  q += text;
  q += '"';
  return q;
}

std::optional<std::string> Fields::text(std::string_view key, bool allow_empty) {
  known_.emplace_back(key);
  auto got = object_.get_string(key);
  if (!got) {
    error(std::string(key) + " " + got.error);
    return std::nullopt;
  }
  if (got.value->empty() && !allow_empty) {
    error(std::string(key) + " is empty");
    return std::nullopt;
  }
  return std::move(got.value);
}

std::optional<double> Fields::number(std::string_view key, double lo, double hi) {
  known_.emplace_back(key);
  auto got = object_.get_number(key);
  if (!got) {
    error(std::string(key) + " " + got.error);
    return std::nullopt;
  }
  // Negating the in-range test also refuses NaN, which fails both comparisons.
  if (!(*got.value >= lo && *got.value <= hi)) {
    error(std::string(key) + " = " + plat::format_number(*got.value) + " is outside " + plat::format_number(lo) + ".." +
          plat::format_number(hi));
    return std::nullopt;
  }
  return got.value;
}

std::optional<std::int32_t> Fields::integer(std::string_view key, std::int32_t lo, std::int32_t hi) {
  known_.emplace_back(key);
  auto got = object_.get_number(key);
  if (!got) {
    error(std::string(key) + " " + got.error);
    return std::nullopt;
  }
  const double v = *got.value;
  if (!object_.find(key)->as_integer()) {
    error(std::string(key) + " = " + plat::format_number(v) + " is not a whole number");
    return std::nullopt;
  }
  // Checked before the cast below, because converting a double that does not fit the integer type
  // is undefined.
  if (v < lo || v > hi) {
    error(std::string(key) + " = " + plat::format_number(v) + " is outside " + std::to_string(lo) + ".." +
          std::to_string(hi));
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

const plat::Data* Fields::array(std::string_view key) {
  known_.emplace_back(key);
  auto got = object_.get_array(key);
  if (!got) error(std::string(key) + " " + got.error);
  // Null after an error, so the caller must test the pointer before using it.
  return got.value.value_or(nullptr);
}

const plat::Data* Fields::object(std::string_view key) {
  known_.emplace_back(key);
  auto got = object_.get_object(key);
  if (!got) error(std::string(key) + " " + got.error);
  return got.value.value_or(nullptr);
}

const plat::Data* Fields::optional(std::string_view key) {
  known_.emplace_back(key);
  // An absent key is not reported, but it is still recorded so that finish accepts it when
  // present.
  return object_.find(key);
}

void Fields::finish() {
  for (const plat::Data::Member& m : object_.members())
    if (std::find(known_.begin(), known_.end(), m.key) == known_.end()) error("unknown field " + quoted(m.key));
}

std::optional<plat::SpriteRef> read_sprite(Fields& f, std::string_view key,
                                           const std::function<bool(std::string_view)>& file_exists) {
  auto path = f.text(key);
  // text has already reported a missing, mistyped or empty value, so no second line is added.
  if (!path) return std::nullopt;
  if (!is_asset_relative_path(*path)) {
    f.error(std::string(key) + " " + quoted(*path) + " is not a path inside the asset folder");
    return std::nullopt;
  }
  // Comes after the path check, so file_exists is never asked about an absolute path or one
  // containing "..".
  if (!file_exists(*path)) {
    f.error(std::string(key) + " " + quoted(*path) + " is not a file in the asset folder");
    return std::nullopt;
  }
  return plat::SpriteRef{*path};
}

}  // namespace model_detail

// Reading designer data files with every problem collected, not just the first (internal to src/model).
//
// Each error reads "<file>: <entry>: <what>", for example
//   GameSetting.json: herogame_data[3] "Archer": food = 250 is outside 0..200
// The entry part is left out for fields of the file's top-level object.
#pragma once
#include "platform/data.h"
#include "platform/types.h"

#include <functional>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model_detail {

class Errors {
 public:
  explicit Errors(std::string file) : file_(std::move(file)) {}
  void add(std::string_view entry, std::string_view what);
  const std::string& file() const { return file_; }
  bool empty() const { return list_.empty(); }
  std::vector<std::string>& list() { return list_; }

 private:
  std::string file_;
  std::vector<std::string> list_;
};

// A path under the asset folder that stays inside it: relative, no "..", no backslash.
bool is_asset_relative_path(std::string_view path);

// A template name usable after "Home/" or "Amm/": letters, digits, '_' and '-'.
bool is_template_name(std::string_view name);

// Reads the fields of one object. Every read marks its key as known; finish() reports the
// members that no read asked for, so a misspelt field is an error rather than a silent default.
class Fields {
 public:
  Fields(const plat::Data& object, std::string entry, Errors& errors)
      : object_(object), entry_(std::move(entry)), errors_(errors) {}

  // Required text; empty text is an error unless allowed.
  std::optional<std::string> text(std::string_view key, bool allow_empty = false);
  // Required number inside [lo, hi].
  std::optional<double> number(std::string_view key, double lo, double hi);
  // Required whole number inside [lo, hi].
  std::optional<std::int32_t> integer(std::string_view key, std::int32_t lo, std::int32_t hi);
  // Required array / object.
  const plat::Data* array(std::string_view key);
  const plat::Data* object(std::string_view key);
  // Optional member of any kind (nullptr when absent); marks the key as known.
  const plat::Data* optional(std::string_view key);

  // An error about this entry.
  void error(std::string_view what) { errors_.add(entry_, what); }
  const std::string& entry() const { return entry_; }

  // Reports unknown members.
  void finish();

 private:
  const plat::Data& object_;
  std::string entry_;
  Errors& errors_;
  std::vector<std::string> known_;
};

// Required sprite path: inside the asset folder and an existing file there.
std::optional<plat::SpriteRef> read_sprite(Fields& f, std::string_view key,
                                           const std::function<bool(std::string_view)>& file_exists);

// "\"text\"" — quotes a value for a message.
std::string quoted(std::string_view text);

}  // namespace model_detail

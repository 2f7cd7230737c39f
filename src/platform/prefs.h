// The per-device preferences store: integers and texts by key, saved atomically. A run can
// preset values on top of the stored ones (the game's --pref): they are read like any other, but
// never saved, so the file after the run holds what it held before plus what the game itself set.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace plat {

class Prefs {
 public:
  // The process-wide store the game uses.
  static Prefs& Instance();

  // Reads the store from a file. A missing file is an empty store; a damaged one is logged as
  // an error, moved aside to "<file>.damaged" and replaced by defaults. Never fails. Drops the presets.
  void Open(std::string file);
  const std::string& file() const { return file_; }

  int GetInt(const std::string& key, int fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  bool HasKey(const std::string& key) const;
  // Setting or deleting a key replaces its preset: from then on the key holds the game's value,
  // and Save writes it.
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // A value for this run only: read in place of the stored one until the game sets or deletes the
  // key; Save writes the stored value (or none) instead.
  void PresetInt(const std::string& key, int value);
  void PresetString(const std::string& key, const std::string& value);

  // Writes the file (temporary file, then rename). Returns false, with a logged error, on failure.
  bool Save();

  // Where the store lives by default: $XDG_DATA_HOME or ~/.local/share, then "arena/prefs.json".
  static std::string DefaultFile();

 private:
  using Value = std::variant<int, std::string>;
  const Value* find(const std::string& key) const;
  std::map<std::string, Value> values_;   // what Save writes
  std::map<std::string, Value> presets_;  // this run's presets, read before values_
  std::string file_;
};

}  // namespace plat

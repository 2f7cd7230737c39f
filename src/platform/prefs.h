// The per-device preferences store: integers and texts by key, saved atomically.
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
  // an error, moved aside to "<file>.damaged" and replaced by defaults. Never fails.
  void Open(std::string file);
  const std::string& file() const { return file_; }

  int GetInt(const std::string& key, int fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  bool HasKey(const std::string& key) const;
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Writes the file (temporary file, then rename). Returns false, with a logged error, on failure.
  bool Save();

  // Where the store lives by default: $XDG_DATA_HOME or ~/.local/share, then "arena/prefs.json".
  static std::string DefaultFile();

 private:
  using Value = std::variant<int, std::string>;
  std::map<std::string, Value> values_;
  std::string file_;
};

}  // namespace plat

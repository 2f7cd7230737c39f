// The per-device preferences store: integers and texts by key, saved atomically whenever a value
// changes (a crash never loses what was set). A run can
// preset values on top of the stored ones (the game's --pref): they are read like any other, but
// never saved, so the file after the run holds what it held before plus what the game itself set.
//
// Where the text of the store lives is a storage backend: a file on desktops (FileStorage), the
// browser's localStorage in the web build, which swaps its backend in before the store is opened:
//
//   plat::Prefs::SetStorageMaker([](const std::string& name) { return MakeLocalStorage(name); });
//   world.prefs().Open(plat::Prefs::DefaultFile());  // now a localStorage key
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace plat {

// Holds the store's text under one name. Never throws; failures are values.
class PrefsStorage {
 public:
  virtual ~PrefsStorage() = default;
  // The stored text; nullopt when nothing is stored yet.
  virtual std::optional<std::string> Read() = 0;
  // Replaces the stored text as a whole (never half written); false with the reason in *error.
  virtual bool Write(const std::string& text, std::string* error) = 0;
  // Keeps a damaged text where a person can find it and empties the store; says where it went.
  virtual std::string SetAside() = 0;
};

// A file, written atomically (temporary file, then rename); a damaged one moves to "<file>.damaged".
std::unique_ptr<PrefsStorage> MakeFileStorage(std::string file);

// A world holds one (World::prefs); the game opens the device's store in it.
class Prefs {
 public:
  // Reads the store from a file. A missing file is an empty store; a file that is not a JSON
  // object is logged as an error, moved aside to "<file>.damaged" and replaced by defaults; a key
  // that holds neither an integer nor a text is logged and dropped, the others kept. Never fails.
  // Drops the presets. An empty name opens a store in memory only, never read nor written.
  void Open(std::string file);
  // The same with a storage of the caller's (tests); `name` is what the log calls it.
  void Open(std::string name, std::unique_ptr<PrefsStorage> storage);
  // How Open(file) makes its storage from the file's name; null restores FileStorage.
  using StorageMaker = std::function<std::unique_ptr<PrefsStorage>(const std::string& name)>;
  static void SetStorageMaker(StorageMaker maker);
  const std::string& file() const { return file_; }

  int GetInt(const std::string& key, int fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  bool HasKey(const std::string& key) const;
  // Setting or deleting a key replaces its preset: from then on the key holds the game's value.
  // A change of the stored values is saved at once.
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // A value for this run only: read in place of the stored one until the game sets or deletes the
  // key; Save writes the stored value (or none) instead.
  void PresetInt(const std::string& key, int value);
  void PresetString(const std::string& key, const std::string& value);

  // Writes the store to its storage (changes already are; also called when the application goes
  // to the background). Returns false, with a logged error, on failure.
  bool Save();

  // Where the store lives by default: $XDG_DATA_HOME or ~/.local/share, then "arena/prefs.json".
  static std::string DefaultFile();

 private:
  using Value = std::variant<int, std::string>;
  const Value* find(const std::string& key) const;
  void store(const std::string& key, Value value);
  std::map<std::string, Value> values_;   // what Save writes
  std::map<std::string, Value> presets_;  // this run's presets, read before values_
  std::string file_;
  std::unique_ptr<PrefsStorage> storage_;
};

}  // namespace plat

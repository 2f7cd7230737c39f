/*
 * Keeps integers and texts in two maps, one of stored values and one of presets that lookups try
 * first. Opening fills the stored map from a storage backend's JSON text, and a setter or delete
 * that alters that map writes the whole of it back through Save. The backend comes from a
 * replaceable maker, with a file as the fallback. Without a backend the same calls work in memory
 * alone.
 */
#include "platform/prefs.h"

#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {
// Starts at 1 so a leading slash is not taken for a directory: "/a/b/f.json" makes "/a", then
// "/a/b". Results are ignored because existing directories fail too; a directory that is really
// absent shows when Write opens its file.
void make_parent_dirs(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i)
    if (file[i] == '/') ::mkdir(file.substr(0, i).c_str(), 0755);
}

// What a value that the store cannot hold is, for the log.
std::string kind_of(const nlohmann::json& v) {
  // Open has already taken integers that fit, so a number here is a fraction such as 1.5 or one
  // out of range.
  if (v.is_number()) return "a number that is no 32-bit integer";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  if (v.is_boolean()) return "a boolean";
  return "null";
}

class FileStorage final : public PrefsStorage {
 public:
  explicit FileStorage(std::string file) : file_(std::move(file)) {}

  std::optional<std::string> Read() override {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;  // first run: no store yet
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool Write(const std::string& text, std::string* error) override {
    make_parent_dirs(file_);
    // Two games on one machine share the file: each writes its own temporary file, so one never
    // renames the other's half-written copy into place.
    static std::atomic<unsigned> saves{0};
    // The process id separates running games, the counter separates saves within one. The name
    // stays in the target's directory, so the rename does not cross file systems.
    const std::string tmp = file_ + "." + std::to_string(::getpid()) + "." + std::to_string(++saves) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      // Flushing brings buffered write errors out before the check; the block's end then closes
      // the file ahead of the rename.
      out.flush();
      if (!out) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
      }
    }
    if (std::rename(tmp.c_str(), file_.c_str()) != 0) {
      *error = "cannot replace " + file_ + ": " + std::strerror(errno);
      std::remove(tmp.c_str());
      return false;
    }
    return true;
  }

  std::string SetAside() override {
    const std::string aside = file_ + ".damaged";
    // A rename replaces its target, so an earlier damaged copy gives way to this one.
    if (std::rename(file_.c_str(), aside.c_str()) == 0) return "kept as " + aside;
    return std::string("could not move them aside (") + std::strerror(errno) + ")";
  }

 private:
  std::string file_;
};

Prefs::StorageMaker& storage_maker() {
  // Built on first use, so a maker can be set even during static initialisation.
  static Prefs::StorageMaker maker;
  return maker;
}
}  // namespace

std::unique_ptr<PrefsStorage> MakeFileStorage(std::string file) {
  return std::make_unique<FileStorage>(std::move(file));
}

void Prefs::SetStorageMaker(StorageMaker maker) { storage_maker() = std::move(maker); }

std::string Prefs::DefaultFile() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  else
    base = ".";
  return base + "/arena/prefs.json";
}

void Prefs::Open(std::string file) {
  if (file.empty()) return Open(std::move(file), nullptr);  // an in-memory store
  // With no maker set, or one that returns null, the file storage steps in.
  auto storage = storage_maker() ? storage_maker()(file) : nullptr;
  if (!storage) storage = MakeFileStorage(file);
  Open(std::move(file), std::move(storage));
}

void Prefs::Open(std::string name, std::unique_ptr<PrefsStorage> storage) {
  file_ = std::move(name);
  storage_ = std::move(storage);
  values_.clear();
  presets_.clear();
  const std::optional<std::string> text = storage_ ? storage_->Read() : std::nullopt;
  if (!text) return;

  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    const char* problem = doc.is_discarded() ? "not valid JSON" : "not a JSON object";
    log_error("preferences " + file_ + " are damaged (" + problem + "); " + storage_->SetAside() + ", using defaults");
    return;
  }
  // A key of a kind the store does not hold costs that key only: the others are still the
  // player's, and the next save writes them back without it.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    // 3000000000 is an integer but exceeds INT_MAX, so its key is dropped, not wrapped.
    if (v.is_number_integer() && v.get<long long>() >= INT_MIN && v.get<long long>() <= INT_MAX)
      values_[it.key()] = static_cast<int>(v.get<long long>());
    else if (v.is_string())
      values_[it.key()] = v.get<std::string>();
    else
      log_error("preferences " + file_ + ": key \"" + it.key() + "\" holds " + kind_of(v) +
                ", neither an integer nor a text; dropped");
  }
}

const Prefs::Value* Prefs::find(const std::string& key) const {
  if (auto it = presets_.find(key); it != presets_.end()) return &it->second;
  if (auto it = values_.find(key); it != values_.end()) return &it->second;
  return nullptr;
}

// A preset of the other type still hides the stored value: a text preset over a stored 3 yields
// the fallback.
int Prefs::GetInt(const std::string& key, int fallback) const {
  if (const Value* v = find(key))
    if (const int* i = std::get_if<int>(v)) return *i;
  return fallback;
}

std::string Prefs::GetString(const std::string& key, const std::string& fallback) const {
  if (const Value* v = find(key))
    if (const std::string* s = std::get_if<std::string>(v)) return *s;
  return fallback;
}

bool Prefs::HasKey(const std::string& key) const { return find(key) != nullptr; }

void Prefs::SetInt(const std::string& key, int value) {
  // Must go even when the value is unchanged: with 3 stored and 5 preset, setting 3 writes
  // nothing, yet reads now give 3.
  presets_.erase(key);
  store(key, value);
}

void Prefs::SetString(const std::string& key, const std::string& value) {
  presets_.erase(key);
  store(key, value);
}

void Prefs::DeleteKey(const std::string& key) {
  presets_.erase(key);
  // Dropping a preset alone leaves the stored text as it was, so no write is needed.
  if (values_.erase(key) > 0) Save();
}

void Prefs::DeleteAll() {
  presets_.clear();
  if (values_.empty()) return;
  values_.clear();
  Save();
}

// Each change is written when it is made: a crash or a killed process keeps what was set.
void Prefs::store(const std::string& key, Value value) {
  auto it = values_.find(key);
  // The comparison includes the type: the integer 1 and the text "1" differ, so that change is
  // saved.
  if (it != values_.end() && it->second == value) return;
  values_[key] = std::move(value);
  Save();
}

void Prefs::PresetInt(const std::string& key, int value) { presets_[key] = value; }
void Prefs::PresetString(const std::string& key, const std::string& value) { presets_[key] = value; }

bool Prefs::Save() {
  if (!storage_) return true;  // an in-memory store (tests)
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : values_) {
    if (const int* i = std::get_if<int>(&v))
      doc[k] = *i;
    else
      doc[k] = std::get<std::string>(v);
  }
  std::string error;
  // The replace handler turns invalid UTF-8 into the replacement character, where the default
  // would throw.
  if (!storage_->Write(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", &error)) {
    log_error("preferences: " + error);
    return false;
  }
  return true;
}

}  // namespace plat

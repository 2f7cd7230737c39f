/*
 * Joins relative names to one process-wide root folder for existence checks and whole-file reads.
 * The root starts from ARENA_ASSETS, or the built-in default when that is unset or empty;
 * set_asset_root affects later calls alone.
 */
#include "platform/assets.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#ifndef ARENA_DEFAULT_ASSETS
#define ARENA_DEFAULT_ASSETS "assets"
#endif

namespace plat {
namespace {
std::string& root() {
  static std::string r = [] {
    const char* env = std::getenv("ARENA_ASSETS");
    return std::string(env && *env ? env : ARENA_DEFAULT_ASSETS);
  }();
  return r;
}
}  // namespace

void set_asset_root(std::string dir) { root() = std::move(dir); }
const std::string& asset_root() { return root(); }

std::string asset_path(std::string_view relative) {
  std::string p = root();
  // A root of "data" or "data/" gives "data/x"; an empty root leaves the path relative to the
  // working directory.
  if (!p.empty() && p.back() != '/') p += '/';
  p += relative;
  return p;
}

bool asset_exists(std::string_view relative) {
  struct stat st {};
  return ::stat(asset_path(relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_asset_text(std::string_view relative, std::string* error) {
  const std::string path = asset_path(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace plat

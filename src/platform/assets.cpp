/*
 * Resolves relative names against one process-wide root folder, reads those files whole and judges
 * whether one is a well-formed PNG. Paths are built afresh from the root on every call, so a new
 * root takes effect at the next lookup. The picture check stats the file, then answers from a
 * mutex-guarded cache or reads the bytes and walks their chunks. The root has no lock, so it must
 * be set before other threads look files up.
 */
#include "platform/assets.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#ifndef ARENA_DEFAULT_ASSETS
#define ARENA_DEFAULT_ASSETS "assets"
#endif

namespace plat {
namespace {
std::string& root() {
  static std::string r = [] {
    // Runs once, at the first use of the root; a variable set to empty text counts as unset.
    const char* env = std::getenv("ARENA_ASSETS");
    return std::string(env && *env ? env : ARENA_DEFAULT_ASSETS);
  }();
  return r;
}
std::uint32_t crc32(const unsigned char* p, size_t n) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Works low bit first: for i = 128 seven shifts leave 1, and the eighth gives 0xEDB88320 as
      // the entry.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The PNG file's structure (ISO/IEC 15948, section 5).
std::string png_problem(const std::string& bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(b, kSignature, 8) != 0) return "not a PNG picture (no PNG signature)";
  size_t at = 8;
  bool header = false, data = false;
  while (at < bytes.size()) {
    // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. Passing this test also
    // keeps the subtraction below from wrapping.
    if (bytes.size() - at < 12) return "cut short at byte " + std::to_string(at) + " (a chunk is not whole)";
    const std::uint32_t length = be32(b + at);
    const std::string type(bytes.data() + at + 4, 4);
    if (length > bytes.size() - at - 12)
      return "cut short: chunk " + type + " at byte " + std::to_string(at) + " runs past the end of the file";
    // The CRC covers type and data, not the length. For IHDR at byte 8 that is 17 bytes from byte
    // 12, checked against the CRC stored at byte 29.
    if (crc32(b + at + 4, length + 4) != be32(b + at + 8 + length))
      return "damaged: chunk " + type + " at byte " + std::to_string(at) + " fails its CRC";
    if (!header) {
      if (type != "IHDR" || length != 13) return "not a PNG picture (IHDR is not the first chunk)";
      const std::uint32_t w = be32(b + at + 8), h = be32(b + at + 12);
      if (w == 0 || h == 0 || w > 16384 || h > 16384)
        return "a picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels, expected 1 to 16384 a side";
      header = true;
    }
    data |= type == "IDAT";
    // Moves on before the IEND test, so that `at` is then the end of IEND and can be compared with
    // the file size.
    at += 12 + length;
    if (type == "IEND") {
      if (!data) return "holds no image data (no IDAT chunk)";
      return at == bytes.size() ? std::string() : "holds bytes after its end (IEND)";
    }
  }
  return "cut short: no IEND chunk";
}
}  // namespace

std::string picture_problem(std::string_view relative) {
  const std::string path = asset_path(relative);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "is not a file";
  // Asked again and again for the same few pictures (an ad's readiness each frame): the verdict is
  // kept while the file stays as it was.
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::string, std::string>> verdicts;  // path: (stamp, problem)
  const std::string stamp = std::to_string(st.st_size) + "/" + std::to_string(st.st_mtime) + "/" +
                            std::to_string(st.st_ino);
  {
    // Released before the file is read, so a slow read holds up no other caller. Two threads may
    // then check the same picture, and the later verdict replaces the earlier.
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = verdicts.find(path); it != verdicts.end() && it->second.first == stamp) return it->second.second;
  }
  std::string why;
  const std::optional<std::string> bytes = read_asset_text(relative, &why);
  const std::string problem = bytes ? png_problem(*bytes) : "cannot be read: " + why;
  const std::lock_guard<std::mutex> lock(mutex);
  verdicts[path] = {stamp, problem};
  return problem;
}

void set_asset_root(std::string dir) { root() = std::move(dir); }
const std::string& asset_root() { return root(); }

std::string asset_path(std::string_view relative) {
  std::string p = root();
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
  // An empty file inserts nothing and sets only the failbit of ss, so the result is an empty
  // string, not nullopt.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace plat

/*
 * Maps an HTTP request target to a regular file under one root folder, and reads or makes the
 * header values that go with it. resolve() checks in a fixed order: length and form, query cut
 * off, one decoding, forbidden bytes, segments, and only then the disk, so a target refused by its
 * text never reaches the file system. examine() then judges the path with its symlinks followed,
 * which the text cannot show, and settle() turns its finding into the answer. The root has to come
 * from open_root(), because the inside test compares canonical strings. No function here keeps
 * state between calls.
 */
#include "relay/server/static_files.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arena::relay::web {

using namespace arena::net_io;

namespace {

// What a path on disk is, seen from the root.
enum class Found { File, Missing, Folder, Outside, Special, Loop };

// Follows every symlink first and judges the path that results, so a link inside the root that
// points elsewhere comes out as Outside. *info is written only when the answer is File.
Found examine(const std::string& root, const std::string& candidate, FileInfo* info) {
  char* real = ::realpath(candidate.c_str(), nullptr);
  // Any failure other than a symlink loop, a denied folder included, counts as Missing.
  if (!real) return errno == ELOOP ? Found::Loop : Found::Missing;
  std::string canonical(real);
  std::free(real);
  // Inside means the root itself or below it on a component boundary: "/srv/web" holds
  // "/srv/web/a" but not "/srv/website".
  const bool inside = root == "/" || canonical == root ||
                      (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
                       canonical[root.size()] == '/');
  if (!inside) return Found::Outside;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return Found::Missing;
  if (S_ISDIR(st.st_mode)) return Found::Folder;
  if (!S_ISREG(st.st_mode)) return Found::Special;
  info->path = std::move(canonical);
  info->size = static_cast<uint64_t>(st.st_size);
  // Widened to 64 bits before the multiplication. The nanoseconds keep two changes within the same
  // second apart.
  info->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return Found::File;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Resolved refuse(std::string why) {
  Resolved r;
  r.kind = Resolved::Kind::Refused;
  r.why = std::move(why);
  return r;
}

// The target's path %-decoded, exactly once: "%252e" names a file called "%2e",
// never "." . False for a malformed escape.
bool decode_once(std::string_view target, std::string* path) {
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path->push_back(target[i]);
      continue;
    }
    // The bound is tested before either digit is read, so a target ending in "%" or "%4" yields -1
    // and is refused.
    const int hi = i + 2 < target.size() ? hex_value(target[i + 1]) : -1;
    const int lo = i + 2 < target.size() ? hex_value(target[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    // "%2e" gives 2 * 16 + 14 = 46, the dot. The result is not scanned again, which is what makes
    // the decoding happen once.
    path->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Why a decoded path may not be looked up for the bytes it holds, or nullptr.
const char* forbidden_byte(const std::string& path) {
  for (char ch : path) {
    // The path reaches realpath as a C string, which would end at the NUL: "a%00.png" would look
    // up "a".
    if (ch == '\0') return "NUL";
    if (ch == '\\') return "backslash";
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control bytes.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return "control byte";
  }
  return nullptr;
}

// The path joined under the root segment by segment, so that no segment can
// climb out of it or start anew at "/"; why a segment may not be, or nullptr.
const char* join_under(const std::string& root, const std::string& path, std::string* candidate) {
  *candidate = root == "/" ? std::string() : root;
  size_t segments = 0;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + at, end - at);
    at = end + 1;
    // Doubled and trailing slashes vanish here: "//a/" joins as "/a". resolve() therefore looks at
    // the path itself for a trailing slash.
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return "dot segment";
    if (segment.front() == '.') return "hidden name";
    *candidate += '/';
    *candidate += segment;
    ++segments;
  }
  // For "/" under the root "/" the candidate would otherwise stay empty, which realpath cannot
  // resolve.
  if (segments == 0) *candidate = root;
  return nullptr;
}

// The answer for what was found at `requested`.
void settle(Found found, const std::string& requested, Resolved* r) {
  switch (found) {
    case Found::File:
      r->kind = Resolved::Kind::File;
      r->requested = requested;
      return;
    // The whole result is replaced, so a refusal carries no file and no requested path, only its
    // reason.
    case Found::Outside: *r = refuse("leaves the root"); return;
    case Found::Special: *r = refuse("not a regular file"); return;
    case Found::Loop: *r = refuse("symlink loop"); return;
    case Found::Missing:
    // Folder arrives here only when index.html is itself a folder, since resolve() has already
    // tried the index once.
    case Found::Folder: r->kind = Resolved::Kind::NotFound; return;
  }
}

}  // namespace

std::optional<std::string> open_root(const std::string& dir, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (dir.empty()) return fail("no folder given");
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return fail(std::string("cannot open ") + dir + ": " + std::strerror(errno));
  std::string canonical(real);
  std::free(real);
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(dir + " is not a folder");
  return canonical;
}

Resolved resolve(const std::string& root, std::string_view target) {
  Resolved r;
  if (target.size() > kMaxTargetBytes) {
    r.kind = Resolved::Kind::TooLong;
    return r;
  }
  if (target.empty() || target.front() != '/') {
    r.kind = Resolved::Kind::BadTarget;
    r.why = "not a path";
    return r;
  }
  // Cut before decoding, so an escaped "%3F" stays part of the file name while a bare "?" starts
  // the query.
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  if (!decode_once(target, &path)) {
    r.kind = Resolved::Kind::BadTarget;
    r.why = "malformed escape";
    return r;
  }
  if (const char* why = forbidden_byte(path)) return refuse(why);
  std::string candidate;
  if (const char* why = join_under(root, path, &candidate)) return refuse(why);
  // The path is never empty here: the target starts with "/", and the cut above cannot remove that
  // first character.
  const bool folder_named = path.back() == '/';

  Found found = examine(root, candidate, &r.file);
  if (found == Found::Folder) {
    // No listings: a folder serves its index.html or nothing.
    candidate += "/index.html";
    found = examine(root, candidate, &r.file);
  } else if (found == Found::File && folder_named) {
    found = Found::Missing;  // "/index.html/" names a folder that is not there
  }
  settle(found, candidate, &r);
  return r;
}

std::optional<FileInfo> precompressed(const std::string& root, const Resolved& file, std::string_view suffix) {
  FileInfo info;
  // Goes through examine() again, so a compressed sibling that is a symlink out of the root is not
  // used. The name is built from the requested path, so it is sought beside the link and not
  // beside the link's target.
  if (examine(root, file.requested + std::string(suffix), &info) != Found::File) return std::nullopt;
  if (info.mtime_ns < file.file.mtime_ns) return std::nullopt;  // stale: the file changed after it was compressed
  return info;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},
      {".woff2", "font/woff2"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // Only the last extension counts, so "app.js.gz" is looked up as ".gz" and gets the default
  // type; the type of a compressed file has to be asked for by the original's path.
  const auto ext = path.substr(dot);
  for (const auto& [e, type] : kTypes)
    if (iequals(e, ext)) return type;
  return "application/octet-stream";
}

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  // Kept apart because an entry for the coding itself outranks "*" wherever it stands. For gzip,
  // "gzip;q=0, *" sets named to 0 and any to 1, and the answer is no.
  std::optional<double> named, any;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semi = item.find(';');
    const auto name = trim(item.substr(0, semi));
    // An entry without a weight counts as fully acceptable.
    double q = 1;
    for (auto params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1); !params.empty();) {
      const auto next = params.find(';');
      const auto param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string value(param.substr(2));
        char* end = nullptr;
        q = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) q = 0;  // unreadable weight: not acceptable
      }
    }
    if (iequals(name, coding) || (iequals(coding, "gzip") && iequals(name, "x-gzip")))
      named = q;
    else if (name == "*")
      any = q;
  }
  // With neither the coding nor "*" listed, as with an empty header, the answer is no.
  if (named) return *named > 0;
  return any && *any > 0;
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  // Day and month names follow the C locale here and in parse_http_date(); they are English as
  // long as the process keeps the default one.
  const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  const std::string s(trim(text));
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the date invalid as a whole.
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
  return ::timegm(&tm);
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  // Drops the weak mark from both sides, so W/"a" matches "a": the comparison is by the quoted tag
  // alone.
  auto strong = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  if (trim(if_none_match) == "*") return true;
  while (!if_none_match.empty()) {
    const auto comma = if_none_match.find(',');
    const auto tag = trim(if_none_match.substr(0, comma));
    if_none_match = comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
    if (!tag.empty() && strong(tag) == strong(etag)) return true;
  }
  return false;
}

}  // namespace arena::relay::web

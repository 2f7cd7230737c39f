// libFuzzer target: web::resolve, the one gate between a request target and a file.
//
// The first byte picks how the rest is read: even, as the request target a peer
// sends; odd, as a script whose bytes each pick a piece of a target ("/", "..",
// "%2e", the tree's names, ...), so that the names in the tree are reached. The tree it resolves in
// is made once: a web folder with files, a subfolder and a folder with an
// index, a hidden file, a FIFO, symlinks that stay inside, leave the folder,
// reach a sibling folder whose name begins with the folder's, and loop; and
// files beside the folder that must never be served. Whatever the target:
//   - a target over kMaxTargetBytes is TooLong, one that does not start with '/' BadTarget;
//   - a File is a regular file whose canonical path is inside the folder (on a
//     component boundary), never one of the files outside, and is what the
//     path it was requested by leads to;
//   - decoded exactly once: a target without '%', '?' and '#' resolves as the
//     same target with every byte %-escaped does (both decode to the same path).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "relay/server/static_files.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace web = arena::relay::web;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The tree, made once for the whole run and removed at exit.
struct Tree {
  testsupport::TempDir base{"fuzz-resolve"};
  std::string root;
  Tree() {
    const fs::path b = base.path();
    write(b / "secret", "outside");
    write(b / "webx" / "file", "sibling");
    const fs::path r = b / "web";
    write(r / "index.html", "index");
    write(r / "game.js", "js");
    write(r / "game.js.gz", "gz");
    write(r / "sub" / "a.js", "a");
    write(r / "docs" / "index.html", "docs");
    write(r / "%41" / "b", "named %41");
    write(r / ".hidden", "hidden");
    ::mkfifo((r / "pipe").c_str(), 0600);
    fs::create_symlink("index.html", r / "link-in");
    fs::create_symlink("../secret", r / "link-out");
    fs::create_symlink("../webx/file", r / "link-sib");
    fs::create_symlink("loop", r / "loop");
    fs::create_symlink("sub", r / "dir-link");
    std::string error;
    const auto opened = web::open_root(r.string(), &error);
    if (!opened) {
      std::fprintf(stderr, "fuzz_resolve: no tree: %s\n", error.c_str());
      std::abort();
    }
    root = *opened;
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

void require(bool ok, const char* what, std::string_view target) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_resolve: %s for target of %zu bytes\n", what, target.size());
  std::abort();
}

bool inside(const std::string& root, const std::string& path) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void check_file(const std::string& root, const web::Resolved& r, std::string_view target) {
  require(inside(root, r.file.path), "a file outside the folder", target);
  struct stat st {};
  require(::stat(r.file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a regular file", target);
  require(static_cast<uint64_t>(st.st_size) == r.file.size, "size differs from the file's", target);
  char* real = ::realpath(r.requested.c_str(), nullptr);
  require(real != nullptr, "the requested path leads nowhere", target);
  const bool same = r.file.path == real;
  std::free(real);
  require(same, "the requested path leads elsewhere", target);
  require(r.requested.compare(0, root.size(), root) == 0, "requested outside the folder", target);
}

// Pieces of targets: separators, dot segments plain and escaped, escapes of
// every class of byte the resolver treats apart, and the names in the tree.
constexpr std::string_view kPieces[] = {
    "/",      "/",       "//",         ".",       "..",         "%2e",      "%2E",  "%2f",      "%2F",   "%5c",
    "\\",     "%00",     "%0a",        "%7f",     "%ff",        "%",        "%4",   "%41",      "%2541", "?",
    "#",      "?a=/../", "index.html", "game.js", "game.js.gz", "sub",      "a.js", "docs",     "webx",  "file",
    "secret", ".hidden", "pipe",       "link-in", "link-out",   "link-sib", "loop", "dir-link", "web",   "x",
};

std::string target_of(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  if ((data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string out;
  for (size_t i = 1; i < size; ++i) out += kPieces[data[i] % std::size(kPieces)];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = tree().root;
  const std::string text = target_of(data, size);
  const std::string_view target = text;
  const web::Resolved r = web::resolve(root, target);
  using K = web::Resolved::Kind;
  if (target.size() > web::kMaxTargetBytes) {
    require(r.kind == K::TooLong, "a long target not TooLong", target);
    return 0;
  }
  require(r.kind != K::TooLong, "a short target TooLong", target);
  if (target.empty() || target.front() != '/') require(r.kind == K::BadTarget, "not a path, yet accepted", target);
  if (r.kind == K::File) check_file(root, r, target);

  if (target.empty() || target.front() != '/' || target.find_first_of("%?#") != std::string_view::npos) return 0;
  const std::string again = "/" + escaped(target.substr(1));
  if (again.size() > web::kMaxTargetBytes) return 0;
  const web::Resolved e = web::resolve(root, again);
  require(e.kind == r.kind, "an escaped target resolves otherwise", target);
  require(e.file.path == r.file.path, "an escaped target names another file", target);
  return 0;
}

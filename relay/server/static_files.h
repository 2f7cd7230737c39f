// The files of one folder (the web build of the game) served over HTTP on the
// relay's own port, so that one process is all a browser player needs.
//
//   auto root = web::open_root("build-web", &error);      // canonical folder, or nullopt and why
//   web::StaticFiles files(*root, log, idle_timeout);
//   files.serve(request, stream, peer_key, [] { /* written, or the peer went away */ });
//
// The promise: nothing outside the root is ever served. A request target is
// decoded once; a segment "." or "..", a hidden name, a backslash, a NUL or other
// control byte, a symlink that leads out of the root, a directory without
// index.html and anything but a regular file all answer 404, the same as a file
// that does not exist, and the refusals are logged (rate-limited) with the peer.
// resolve() is the one place that decides; it touches the file system (realpath,
// stat) but no socket, and never throws. serve() and metrics() may be called from
// several threads at once (the relay's I/O threads).
#pragma once
#include "relay/server/beast.h"  // first: see the note there

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/core/config.h"
#include "relay/server/log_throttle.h"

namespace spdlog {
class logger;
}

namespace arena::relay::web {

// The longest request target looked up; longer ones answer 414.
inline constexpr size_t kMaxTargetBytes = 2048;

// A regular file inside the root.
struct FileInfo {
  std::string path;      // canonical, absolute
  uint64_t size = 0;     // bytes
  int64_t mtime_ns = 0;  // last modification, nanoseconds since the Unix epoch
};

struct Resolved {
  enum class Kind {
    File,       // `file` is what to serve
    NotFound,   // nothing there (a plain miss: not logged)
    Refused,    // a name that leaves the root or is never served: answered as NotFound, logged
    BadTarget,  // not an origin-form target, or a malformed %-escape: 400
    TooLong,    // over kMaxTargetBytes: 414
  };
  Kind kind = Kind::NotFound;
  FileInfo file;
  std::string requested;  // for File: the path the target named (before symlinks), for finding FILE.gz beside it
  std::string why;        // for Refused and BadTarget: a short reason for the log
};

// `dir` made canonical, if it is an existing folder; otherwise nullopt and the reason in *error.
std::optional<std::string> open_root(const std::string& dir, std::string* error);

// What `target` (the request-target as sent, query included) names under `root`
// (a canonical folder from open_root). "/" and a folder name serve the folder's index.html.
Resolved resolve(const std::string& root, std::string_view target);

// FILE.gz (or whatever `suffix` names) beside a resolved file, when it is a regular
// file inside the root and not older than the file itself.
std::optional<FileInfo> precompressed(const std::string& root, const Resolved& file, std::string_view suffix);

// The Content-Type of a file by its extension; application/octet-stream when unknown.
std::string_view content_type(std::string_view path);

// Whether an Accept-Encoding value allows `coding` ("gzip", "br"): listed, or
// covered by "*", with a q-value above 0.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and back; nullopt for anything else.
std::string http_date(std::time_t t);
std::optional<std::time_t> parse_http_date(std::string_view text);

// Whether an If-None-Match value ("*", or a list of entity tags, weak or strong) matches `etag`.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// Counted from every I/O thread that serves a request, read by the metrics.
struct Stats {
  std::atomic<uint64_t> served{0};        // 200 responses with a file (GET and HEAD)
  std::atomic<uint64_t> not_modified{0};  // 304 responses
  std::atomic<uint64_t> refused{0};       // targets refused for leaving the root or naming what is never served
  std::atomic<uint64_t> not_found{0};     // plain misses
};

class StaticFiles {
 public:
  // No root: every file target answers 404, as a relay without --web does.
  StaticFiles(std::string root, std::shared_ptr<spdlog::logger> log, Millis idle_timeout);

  bool enabled() const { return !root_.empty(); }
  const Stats& stats() const { return stats_; }
  // The Prometheus lines of stats().
  std::string metrics() const;

  // Answers one request that is neither a WebSocket upgrade nor one of the relay's
  // own endpoints. Every write must progress within the idle timeout, so a peer
  // that stops reading is dropped without a bound on how long a large file may take.
  // `done` runs once the response is written or the connection failed; the caller
  // keeps `stream` alive until then.
  void serve(const net_io::http::request<net_io::http::empty_body>& req, net_io::beast::tcp_stream& stream,
             const std::string& peer, std::function<void()> done);

 private:
  void log_refusal(const std::string& peer, std::string_view target, std::string_view why);
  // Answers with a resolved file: 200 with its best encoding, or 304 while the browser's copy is current.
  void send_file(const net_io::http::request<net_io::http::empty_body>& req, bool head, const Resolved& found,
                 net_io::beast::tcp_stream& stream, std::function<void()> done);

  std::string root_;
  std::shared_ptr<spdlog::logger> log_;
  Millis idle_timeout_;
  Stats stats_;
  // At most 10 refusal lines a second; the rest are counted into the next.
  LogThrottle log_throttle_{10};  // serve() runs on every I/O thread
};

}  // namespace arena::relay::web

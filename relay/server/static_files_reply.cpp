// StaticFiles: the HTTP answer to a request for a file (status, caching,
// compression negotiation) and its write under an idle timeout.
#include "relay/server/static_files.h"

#include <sstream>

#include <spdlog/spdlog.h>

namespace arena::relay::web {

using namespace arena::net_io;

namespace {

// Log text for bytes that came from a peer: printable ASCII only, bounded.
std::string printable(std::string_view s) {
  std::string out;
  for (char ch : s.substr(0, 96)) out.push_back(ch >= 0x20 && ch < 0x7f && ch != '"' ? ch : '?');
  if (s.size() > 96) out += "...";
  return out;
}

// One response on its way out. Each write must progress within `idle`: a large
// file to a slow but reading peer is fine, a peer that stopped reading is dropped.
template <class Body>
class Reply : public std::enable_shared_from_this<Reply<Body>> {
 public:
  Reply(beast::tcp_stream& stream, Millis idle, std::function<void()> done)
      : stream_(stream), idle_(idle), done_(std::move(done)) {}
  http::response<Body> res;

  void start() {
    serializer_.emplace(res);
    next();
  }

 private:
  void next() {
    stream_.expires_after(idle_);
    http::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->serializer_->is_done()) return self->done_();
      self->next();
    });
  }

  beast::tcp_stream& stream_;
  Millis idle_;
  std::function<void()> done_;
  std::optional<http::response_serializer<Body>> serializer_;
};

template <class Body>
std::shared_ptr<Reply<Body>> make_reply(const http::request<http::empty_body>& req, http::status status,
                                        beast::tcp_stream& stream, Millis idle, std::function<void()> done) {
  auto reply = std::make_shared<Reply<Body>>(stream, idle, std::move(done));
  reply->res.version(req.version());
  reply->res.result(status);
  reply->res.keep_alive(false);
  reply->res.set(http::field::server, "arena-relay");
  return reply;
}

// The tag of one file's one content: a new version, or the other encoding, is another tag.
std::string etag_of(const FileInfo& f, std::string_view coding) {
  std::ostringstream s;
  s << '"' << std::hex << f.size << '-' << f.mtime_ns;
  if (!coding.empty()) s << '-' << coding;
  s << '"';
  return s.str();
}

// A short text answer (errors); to HEAD only its length.
void send_text(const http::request<http::empty_body>& req, bool head, http::status status, std::string body,
               const char* allow, beast::tcp_stream& stream, Millis idle, std::function<void()> done) {
  if (head) {
    auto reply = make_reply<http::empty_body>(req, status, stream, idle, std::move(done));
    reply->res.set(http::field::content_type, "text/plain");
    reply->res.content_length(body.size());
    if (allow) reply->res.set(http::field::allow, allow);
    return reply->start();
  }
  auto reply = make_reply<http::string_body>(req, status, stream, idle, std::move(done));
  reply->res.set(http::field::content_type, "text/plain");
  if (allow) reply->res.set(http::field::allow, allow);
  reply->res.body() = std::move(body);
  reply->res.prepare_payload();
  reply->start();
}

// The file a request is sent: brotli first, being the smaller, then gzip; the
// plain file when neither is accepted and fresh.
struct Encoded {
  FileInfo file;
  std::string_view coding;  // empty: the plain file
};

Encoded encoded(const std::string& root, const http::request<http::empty_body>& req, const Resolved& found) {
  const std::string_view accept(req[http::field::accept_encoding].data(), req[http::field::accept_encoding].size());
  for (const auto& [name, suffix] : {std::pair<std::string_view, std::string_view>{"br", ".br"}, {"gzip", ".gz"}}) {
    if (!accepts_encoding(accept, name)) continue;
    if (auto packed = precompressed(root, found, suffix)) return {std::move(*packed), name};
  }
  return {found.file, {}};
}

// Whether the copy the browser holds is current: If-None-Match decides when
// present, If-Modified-Since only without it.
bool still_fresh(const http::request<http::empty_body>& req, const std::string& etag, std::time_t mtime) {
  if (const auto inm = req[http::field::if_none_match]; !inm.empty())
    return etag_matches({inm.data(), inm.size()}, etag);
  if (const auto ims = req[http::field::if_modified_since]; !ims.empty()) {
    const auto since = parse_http_date({ims.data(), ims.size()});
    return since && mtime <= *since;
  }
  return false;
}

}  // namespace

StaticFiles::StaticFiles(std::string root, std::shared_ptr<spdlog::logger> log, Millis idle_timeout)
    : root_(std::move(root)), log_(log ? std::move(log) : spdlog::default_logger()), idle_timeout_(idle_timeout) {}

std::string StaticFiles::metrics() const {
  std::ostringstream out;
  auto counter = [&](const char* name, const char* help, uint64_t value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " counter\n" << name << ' ' << value << '\n';
  };
  counter("relay_web_files_served_total", "Files of the web folder sent (GET and HEAD, 200).", stats_.served);
  counter("relay_web_not_modified_total", "Requests for files answered 304 Not Modified.", stats_.not_modified);
  counter("relay_web_refused_total", "Request paths refused: leaving the web folder, or naming what is never served.",
          stats_.refused);
  counter("relay_web_not_found_total", "Request paths that named no file in the web folder.", stats_.not_found);
  return out.str();
}

void StaticFiles::log_refusal(const std::string& peer, std::string_view target, std::string_view why) {
  uint64_t suppressed = 0;
  if (!log_throttle_.allow(Clock::now(), &suppressed)) return;
  log_->warn("event=web_refused peer={} target=\"{}\" why=\"{}\" suppressed={}", peer, printable(target), why,
             suppressed);
}

void StaticFiles::serve(const http::request<http::empty_body>& req, beast::tcp_stream& stream, const std::string& peer,
                        std::function<void()> done) {
  const bool head = req.method() == http::verb::head;
  auto text = [&](http::status status, std::string body, const char* allow = nullptr) {
    send_text(req, head, status, std::move(body), allow, stream, idle_timeout_, std::move(done));
  };
  const std::string_view target(req.target().data(), req.target().size());
  if (!enabled()) return text(http::status::not_found, "not found\n");
  if (req.method() != http::verb::get && !head)
    return text(http::status::method_not_allowed, "method not allowed\n", "GET, HEAD");

  Resolved found = resolve(root_, target);
  switch (found.kind) {
    case Resolved::Kind::TooLong: return text(http::status::uri_too_long, "request target too long\n");
    case Resolved::Kind::BadTarget:
      ++stats_.refused;
      log_refusal(peer, target, found.why);
      return text(http::status::bad_request, "bad request target\n");
    case Resolved::Kind::Refused:
      // Answered as a miss: a refusal would tell what lies outside the folder.
      ++stats_.refused;
      log_refusal(peer, target, found.why);
      return text(http::status::not_found, "not found\n");
    case Resolved::Kind::NotFound: ++stats_.not_found; return text(http::status::not_found, "not found\n");
    case Resolved::Kind::File: break;
  }
  send_file(req, head, found, stream, std::move(done));
}

void StaticFiles::send_file(const http::request<http::empty_body>& req, bool head, const Resolved& found,
                            beast::tcp_stream& stream, std::function<void()> done) {
  const Encoded sent = encoded(root_, req, found);
  const std::string etag = etag_of(sent.file, sent.coding);
  const auto mtime = static_cast<std::time_t>(sent.file.mtime_ns / 1'000'000'000);
  auto headers = [&](http::fields& h) {
    h.set(http::field::content_type, std::string(content_type(found.requested)));
    h.set(http::field::etag, etag);
    h.set(http::field::last_modified, http_date(mtime));
    // Revalidated on every load: the web build's names carry no version, and a
    // cached game.wasm beside a new game.js would not run. A 304 costs little.
    h.set(http::field::cache_control, "no-cache");
    h.set(http::field::vary, "Accept-Encoding");
    if (!sent.coding.empty()) h.set(http::field::content_encoding, std::string(sent.coding));
  };
  if (still_fresh(req, etag, mtime)) {
    ++stats_.not_modified;
    auto reply = make_reply<http::empty_body>(req, http::status::not_modified, stream, idle_timeout_, std::move(done));
    headers(reply->res.base());
    return reply->start();
  }
  if (head) {
    ++stats_.served;
    auto reply = make_reply<http::empty_body>(req, http::status::ok, stream, idle_timeout_, std::move(done));
    headers(reply->res.base());
    reply->res.content_length(sent.file.size);
    return reply->start();
  }
  // Read from disk as it is sent, a buffer at a time, never the whole file at once.
  http::file_body::value_type body;
  beast::error_code ec;
  body.open(sent.file.path.c_str(), beast::file_mode::scan, ec);
  if (ec) {
    ++stats_.not_found;  // gone since it was resolved
    return send_text(req, head, http::status::not_found, "not found\n", nullptr, stream, idle_timeout_,
                     std::move(done));
  }
  ++stats_.served;
  auto reply = make_reply<http::file_body>(req, http::status::ok, stream, idle_timeout_, std::move(done));
  headers(reply->res.base());
  reply->res.body() = std::move(body);
  reply->res.prepare_payload();
  reply->start();
}

}  // namespace arena::relay::web

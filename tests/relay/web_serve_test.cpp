// build/bin/relay --web DIR: the game's web build served on the relay's own port,
// and nothing outside DIR ever. Over the real binary on 127.0.0.1, port 0; the path
// resolution and header parsing alone as tables without a process.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "harness.h"
#include "relay/server/static_files.h"
#include "tests/support/child_process.h"

namespace relay_test {
namespace {

namespace fs = std::filesystem;
namespace http = nio::http;
namespace web = arena::relay::web;

// Missing parent folders are made first, and a file already there is cut to nothing and rewritten,
// which the revalidation test uses to swap a file under a running relay. The stream is a
// temporary, so it is flushed and closed when the statement ends, and the next line can already
// rely on the file's content and time. Binary mode and the string's own length keep NUL bytes.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// base/
//   secret                   never served: outside the root
//   webx/file                beside the root, its name sharing the root's prefix
//   web/                     the root
//     index.html game.wasm game.data style.css game.js game.js.gz
//     sub/a.js               a folder without index.html
//     docs/index.html        a folder with one
//     %2e%2e/secret          a folder really named "%2e%2e"
//     .hidden pipe (FIFO)
//     link-in -> index.html  link-out -> ../secret  link-sib -> ../webx/file  loop -> loop
class WebTree {
 public:
  // Order matters for one pair: game.js.gz is written after game.js, so that the compressed file
  // is not the older of the two and can be sent in its place. A link's relative target is read
  // from the folder the link is in, so "../secret" in web/ means base/secret, and "loop" names
  // itself.
  WebTree() : base_("relay-web") {
    const auto& b = base_.path();
    write(b / "secret", "outside");
    write(b / "webx" / "file", "sibling");
    write(root() / "index.html", "<p>index</p>");
    // The length 8 is needed because the text begins with a NUL: built from the bare literal, the
    // string would be empty. The test of served files compares the same eight bytes.
    write(root() / "game.wasm", std::string("\0asm\1\0\0\0", 8));
    write(root() / "game.data", "data");
    write(root() / "style.css", "p{}");
    write(root() / "game.js", "console.log(1)");
    write(root() / "game.js.gz", "gzipped js");
    write(root() / "sub" / "a.js", "let a");
    write(root() / "docs" / "index.html", "<p>docs</p>");
    write(root() / "%2e%2e" / "secret", "named %2e%2e");
    write(root() / ".hidden", "hidden");
    ::mkfifo((root() / "pipe").c_str(), 0600);
    fs::create_symlink("index.html", root() / "link-in");
    fs::create_symlink("../secret", root() / "link-out");
    fs::create_symlink("../webx/file", root() / "link-sib");
    fs::create_symlink("loop", root() / "loop");
  }
  fs::path root() const { return base_.path() / "web"; }
  // The folder around the root, for things that must lie outside what is served, such as a config
  // file.
  const fs::path& base() const { return base_.path(); }

 private:
  testsupport::TempDir base_;
};

// One request on a connection of its own, `headers` added; a HEAD answer is read without a body.
http::response<http::string_body> fetch(uint16_t port, http::verb method, const std::string& target,
                                        const std::vector<std::pair<http::field, std::string>>& headers = {}) {
  // Connecting and writing throw on failure, which fails the test at once. A failed read is
  // reported through `ec` and becomes status 0, so a relay that hangs up shows as a wrong status
  // in the case that met it.
  nio::asio::io_context io;
  nio::tcp::socket sock(io);
  sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  // `set` replaces a field of the same name, so a field listed twice in `headers` would go out
  // once, with its last value.
  for (const auto& [field, value] : headers) req.set(field, value);
  http::write(sock, req);
  nio::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // 64 MiB, well above the largest body fetched here (a little over 2 MiB), so that the parser's
  // own limit does not cut an answer short.
  parser.body_limit(64u << 20);
  // A HEAD answer may announce a Content-Length with no bytes behind it. Without the skip the
  // parser would wait for a body that does not come.
  parser.skip(method == http::verb::head);
  nio::beast::error_code ec;
  http::read(sock, buf, parser, ec);
  if (ec) {
    http::response<http::string_body> none;  // status 0: no answer came
    // A new Beast response starts out as 200, so the status has to be cleared, or a missing answer
    // would pass for a good one.
    none.result(0u);
    return none;
  }
  return parser.release();
}

// Everything the relay writes back for `request`, up to its close.
std::string raw_exchange(uint16_t port, const std::string& request) {
  // Unlike fetch, this parses nothing, so bytes that should not have been sent stay visible. It
  // returns when a read fails, and end of stream counts as such a failure: a relay that kept the
  // connection open would keep it waiting.
  nio::asio::io_context io;
  nio::tcp::socket sock(io);
  sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
  nio::asio::write(sock, nio::asio::buffer(request));
  std::string out;
  nio::beast::error_code ec;
  char chunk[4096];
  for (;;) {
    const size_t n = sock.read_some(nio::asio::buffer(chunk), ec);
    // Appended before the error is looked at. A read that fails gives n = 0, so nothing false is
    // added.
    out.append(chunk, n);
    if (ec) return out;
  }
}

// A field that is absent comes back as an empty string, so comparing with "" checks that the
// header was not sent.
std::string header(const http::response<http::string_body>& res, http::field f) { return std::string(res[f]); }

// Googletest builds a new fixture for each test, so each one has its own folder tree and its own
// relay process. The counters therefore start afresh, and the tests can ask for exact totals.
class WebRelay : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is known only from the relay's "listening"
  // line. The checks run in the order of that dependence: process started, line seen, port read. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    relay_.emplace(std::vector<std::string>{ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules",
                                            assets_dir() + "/relay/rules.json", "--web", tree_.root().string()});
    ASSERT_TRUE(relay_->started());
    const auto line = relay_->line_with("listening");
    ASSERT_TRUE(line) << "no listening line";
    port_ = testsupport::port_of(*line);
    ASSERT_NE(port_, 0) << *line;
  }
  // The newline before the name and the space after it pin the match to a whole name at the start
  // of a line, so neither a longer name nor a mention inside a comment line is taken. The value
  // starts after both: for "relay_connections", 17 characters, at `at` + 19. A metric not found
  // gives the largest uint64_t, which equals none of the counts expected here.
  uint64_t metric(const std::string& name) {
    const auto text = http_get(port_, "/metrics").second;
    const auto at = text.find("\n" + name + " ");
    return at == std::string::npos ? ~uint64_t{0} : std::stoull(text.substr(at + name.size() + 2));
  }

  // Declared before relay_ because members are destroyed in reverse order: the process handle goes
  // first, then the folder it serves.
  WebTree tree_;
  std::optional<testsupport::Child> relay_;
  uint16_t port_ = 0;
};

// Each row is one GET on a new connection. The expected type follows the name asked for: /link-in
// delivers index.html's text but has no extension of its own, so it is application/octet-stream.
// Not each failure is a refusal: a file that does not exist, a folder without an index and a
// target that is too long are answered without being counted as one.
TEST_F(WebRelay, ServesFilesInsideTheFolderAndAnswers404ForEverythingThatLeavesIt) {
  struct Case {
    std::string target;
    int status;
    std::string body;  // for 200
    std::string type;  // for 200
    bool refused;      // counted and logged as a refusal
  };
  const std::string html = "text/html; charset=utf-8";
  const std::vector<Case> cases = {
      {"/", 200, "<p>index</p>", html, false},
      {"/index.html", 200, "<p>index</p>", html, false},
      {"/index.html?x=1", 200, "<p>index</p>", html, false},
      {"/game.wasm", 200, std::string("\0asm\1\0\0\0", 8), "application/wasm", false},
      {"/game.data", 200, "data", "application/octet-stream", false},
      {"/style.css", 200, "p{}", "text/css; charset=utf-8", false},
      {"/sub/a.js", 200, "let a", "text/javascript; charset=utf-8", false},
      {"/docs", 200, "<p>docs</p>", html, false},
      {"/link-in", 200, "<p>index</p>", "application/octet-stream", false},
      // Decoded once: "%252e%252e" is the folder named "%2e%2e", not "..".
      {"/%252e%252e/secret", 200, "named %2e%2e", "application/octet-stream", false},
      {"/../secret", 404, "", "", true},
      {"/%2e%2e/secret", 404, "", "", true},
      {"/%2E%2e%2fsecret", 404, "", "", true},
      {"/sub/..%2f..%2fsecret", 404, "", "", true},
      {"/sub/%2e%2e/%2e%2e/secret", 404, "", "", true},
      {"/sub\\..\\..\\secret", 404, "", "", true},
      {"/sub%5c..%5c..%5csecret", 404, "", "", true},
      {"/a%00b", 404, "", "", true},
      {"/index.html%00.png", 404, "", "", true},
      {"/link-out", 404, "", "", true},
      {"/link-sib", 404, "", "", true},
      {"/loop", 404, "", "", true},
      {"/pipe", 404, "", "", true},
      {"/.hidden", 404, "", "", true},
      {"/sub", 404, "", "", false},
      {"/sub/", 404, "", "", false},
      {"/nope", 404, "", "", false},
      {"/index.html/", 404, "", "", false},
      {"/%zz", 400, "", "", true},
      {"/" + std::string(3000, 'a'), 414, "", "", false},
  };
  // Summed from the table, so a new row needs only its own flag. As the table stands it comes to
  // 15: fourteen of the 404 rows and the 400 for "/%zz".
  uint64_t refused = 0;
  for (const auto& c : cases) {
    // Cut to 60 characters so that the 3001-character target does not fill the failure message.
    SCOPED_TRACE(c.target.substr(0, 60));
    const auto res = fetch(port_, http::verb::get, c.target);
    EXPECT_EQ(res.result_int(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(res.body(), c.body);
      EXPECT_EQ(header(res, http::field::content_type), c.type);
      EXPECT_EQ(header(res, http::field::content_length), std::to_string(c.body.size()));
    } else {
      // "outside" is the content of base/secret. An error page must not carry it, whatever its
      // status.
      EXPECT_EQ(res.body().find("outside"), std::string::npos);
    }
    refused += c.refused;
  }
  EXPECT_EQ(metric("relay_web_refused_total"), refused);
  // The ten rows with status 200. This number is not derived from the table, so adding or removing
  // such a row means changing it here. Requests for /metrics do not add to it.
  EXPECT_EQ(metric("relay_web_files_served_total"), 10u);
  const auto logged = relay_->line_with("event=web_refused");
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("peer=127.0.0.1"), std::string::npos) << *logged;
}

TEST_F(WebRelay, SendsThePrecompressedSiblingOnlyWhenTheBrowserAcceptsItAndItIsFresh) {
  write(tree_.root() / "stale.js", "new js");
  write(tree_.root() / "stale.js.gz", "old gzipped js");
  // Both files were written just above, the .gz last, so its time has to be set back by hand. One
  // hour leaves no doubt at any clock resolution, and the relay must then send the plain text
  // although gzip is accepted.
  fs::last_write_time(tree_.root() / "stale.js.gz",
                      fs::last_write_time(tree_.root() / "stale.js") - std::chrono::hours(1));
  write(tree_.root() / "both.js", "plain");
  write(tree_.root() / "both.js.gz", "gz");
  write(tree_.root() / "both.js.br", "br");
  // An empty `accept` sends no Accept-Encoding header, and an empty `encoding` expects no
  // Content-Encoding in the answer. The body tells which of the files was sent.
  struct Case {
    std::string target, accept, encoding, body;
  };
  const std::vector<Case> cases = {
      {"/game.js", "gzip", "gzip", "gzipped js"},
      {"/game.js", "deflate, gzip, br", "gzip", "gzipped js"},
      {"/game.js", "GZIP;q=0.5", "gzip", "gzipped js"},
      {"/game.js", "*", "gzip", "gzipped js"},
      {"/game.js", "gzip;q=0", "", "console.log(1)"},
      {"/game.js", "*, gzip;q=0", "", "console.log(1)"},
      {"/game.js", "deflate", "", "console.log(1)"},
      {"/game.js", "", "", "console.log(1)"},
      {"/index.html", "gzip", "", "<p>index</p>"},
      {"/stale.js", "gzip", "", "new js"},
      {"/both.js", "gzip, br", "br", "br"},
      {"/both.js", "gzip, br;q=0", "gzip", "gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " Accept-Encoding: " + c.accept);
    std::vector<std::pair<http::field, std::string>> headers;
    if (!c.accept.empty()) headers.push_back({http::field::accept_encoding, c.accept});
    const auto res = fetch(port_, http::verb::get, c.target, headers);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(header(res, http::field::content_encoding), c.encoding);
    // Expected on the plain answers too: a cache that stored one without Vary could hand it to a
    // browser asking for another coding, or the other way round.
    EXPECT_EQ(header(res, http::field::vary), "Accept-Encoding");
    // The type is that of the file asked for, not of the compressed one: the bytes of game.js.gz
    // still go out as text/javascript.
    EXPECT_EQ(header(res, http::field::content_type),
              "text/" + std::string(c.target.find(".js") != std::string::npos ? "javascript" : "html") +
                  "; charset=utf-8");
  }
}

// Read over a raw socket, since fetch tells its parser to expect no body after HEAD and would not
// show one that came.
TEST_F(WebRelay, HeadGivesTheHeadersOfGetAndNoBody) {
  const auto get = fetch(port_, http::verb::get, "/game.wasm");
  const std::string reply = raw_exchange(port_, "HEAD /game.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Length: 8\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Content-Type: application/wasm\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("ETag: " + header(get, http::field::etag) + "\r\n"), std::string::npos) << reply;
  // The first blank line must be the last four bytes of the reply, so nothing follows the headers
  // although Content-Length says 8.
  EXPECT_EQ(reply.find("\r\n\r\n"), reply.size() - 4) << "bytes after the headers: " << reply;
}

TEST_F(WebRelay, RevalidationAnswers304WhileTheFileIsUnchanged) {
  // The tag and date come from a real answer and are sent back as a browser would, so the test
  // does not depend on how the relay forms them.
  const auto first = fetch(port_, http::verb::get, "/game.wasm");
  const std::string etag = header(first, http::field::etag);
  const std::string modified = header(first, http::field::last_modified);
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(header(fetch(port_, http::verb::get, "/"), http::field::cache_control), "no-cache");
  // The gzip variant is another entity: the plain file's tag does not validate it.
  const auto gz = fetch(port_, http::verb::get, "/game.js", {{http::field::accept_encoding, "gzip"}});
  const auto plain = fetch(port_, http::verb::get, "/game.js");
  // If the two tags were equal, a browser holding the plain text could be told 304 for the gzip
  // form, and the reverse. The last two rows of the table check both tags against a request that
  // accepts gzip.
  EXPECT_NE(header(gz, http::field::etag), header(plain, http::field::etag));

  struct Case {
    std::string target;
    std::vector<std::pair<http::field, std::string>> headers;
    int status;
  };
  // If-None-Match may be a list, a weak tag (W/) or "*", and each of these can give 304. A date
  // that cannot be read, such as "yesterday", is ignored and the file is sent whole.
  const std::vector<Case> cases = {
      {"/game.wasm", {{http::field::if_none_match, etag}}, 304},
      {"/game.wasm", {{http::field::if_none_match, "\"other\", W/" + etag}}, 304},
      {"/game.wasm", {{http::field::if_none_match, "*"}}, 304},
      {"/game.wasm", {{http::field::if_none_match, "\"other\""}}, 200},
      {"/game.wasm", {{http::field::if_modified_since, modified}}, 304},
      {"/game.wasm", {{http::field::if_modified_since, "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200},
      {"/game.wasm", {{http::field::if_modified_since, "yesterday"}}, 200},
      // If-None-Match decides when both are sent.
      {"/game.wasm", {{http::field::if_none_match, "\"other\""}, {http::field::if_modified_since, modified}}, 200},
      {"/game.js",
       {{http::field::if_none_match, header(plain, http::field::etag)}, {http::field::accept_encoding, "gzip"}},
       200},
      {"/game.js",
       {{http::field::if_none_match, header(gz, http::field::etag)}, {http::field::accept_encoding, "gzip"}},
       304},
  };
  uint64_t not_modified = 0;
  for (const auto& c : cases) {
    // Needs at least one header in each row.
    SCOPED_TRACE(c.target + " " + c.headers[0].second);
    const auto res = fetch(port_, http::verb::get, c.target, c.headers);
    EXPECT_EQ(res.result_int(), c.status);
    if (c.status == 304) {
      EXPECT_TRUE(res.body().empty());
      EXPECT_FALSE(header(res, http::field::etag).empty());
      // Five rows reach this, and the counter must show the same number. It is read before the
      // file is replaced below.
      ++not_modified;
    }
  }
  EXPECT_EQ(metric("relay_web_not_modified_total"), not_modified);

  // A new version of the file no longer matches the tag the browser holds.
  write(tree_.root() / "game.wasm", "a new build");
  // The new text has 11 bytes where the old had 8, so the file differs in length even if both
  // writes fell within one tick of the clock.
  EXPECT_EQ(fetch(port_, http::verb::get, "/game.wasm", {{http::field::if_none_match, etag}}).result_int(), 200);
}

// The target exists and GET would serve it, so the 405 can come only from the method.
TEST_F(WebRelay, OtherMethodsAre405WithAllow) {
  for (const auto verb : {http::verb::post, http::verb::put, http::verb::delete_}) {
    SCOPED_TRACE(std::string(http::to_string(verb)));
    const auto res = fetch(port_, verb, "/index.html");
    EXPECT_EQ(res.result_int(), 405);
    EXPECT_EQ(header(res, http::field::allow), "GET, HEAD");
  }
}

// The WebSocket client stays open to the end of the test. The connection gauge must therefore read
// 1, with the plain requests made meanwhile not left in it, and of those requests only the one for
// "/" counts as a file served.
TEST_F(WebRelay, WebSocketsHealthAndMetricsShareThePort) {
  EXPECT_EQ(http_get(port_, "/healthz"), std::make_pair(200, std::string("ok\n")));
  RawClient c(port_);
  c.send(op::hello());
  // Waiting for the room list makes sure the relay has taken the player in before its counters are
  // read.
  EXPECT_FALSE(of(until(c, ServerEvent::RoomList), ServerEvent::RoomList).empty());
  EXPECT_EQ(fetch(port_, http::verb::get, "/").result_int(), 200);
  EXPECT_EQ(metric("relay_web_files_served_total"), 1u);
  EXPECT_EQ(metric("relay_connections"), 1u);
}

TEST_F(WebRelay, ALargeFileArrivesIntact) {
  // 2,097,169 bytes: the odd 17 leaves a partial last piece for a sender that works in blocks of a
  // power of two.
  std::string big(2 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes on each run, and random content shows pieces that are
  // lost, repeated or swapped, which a uniform fill would hide.
  std::mt19937 rng(7);
  for (auto& ch : big) ch = static_cast<char>(rng());
  write(tree_.root() / "big.data", big);
  const auto res = fetch(port_, http::verb::get, "/big.data");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(header(res, http::field::content_length), std::to_string(big.size()));
  // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not two megabytes
  // of bytes.
  EXPECT_TRUE(res.body() == big) << "got " << res.body().size() << " bytes";
}

// The first relay lives in a block of its own and is gone before the second starts. The second
// gets no --web, so its folder can come only from the config file.
TEST(RelayWebFolder, WithoutAFolderFilesAre404AndTheConfigKeyNamesOne) {
  WebTree tree;
  {
    testsupport::Child relay(
        {ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
    const auto line = relay.line_with("listening");
    ASSERT_TRUE(line);
    EXPECT_EQ(fetch(testsupport::port_of(*line), http::verb::get, "/index.html").result_int(), 404);
  }
  const auto config = tree.base() / "relay.json";
  write(config, "{\"web\": \"" + tree.root().string() + "\"}");
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json",
                            "--config", config.string()});
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line);
  EXPECT_EQ(fetch(testsupport::port_of(*line), http::verb::get, "/index.html").body(), "<p>index</p>");
}

// Covers a path that does not exist and one that names a regular file. The process does launch,
// which is why started() holds, then logs the reason and ends with status 2 instead of serving
// without its folder.
TEST(RelayWebFolder, AFolderThatIsNotThereOrNotAFolderStopsTheRelayAtStart) {
  WebTree tree;
  for (const auto& dir : {tree.base() / "missing", tree.root() / "index.html"}) {
    SCOPED_TRACE(dir.string());
    testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json",
                              "--web", dir.string()});
    ASSERT_TRUE(relay.started());
    EXPECT_TRUE(relay.line_with("event=web_failed"));
    EXPECT_EQ(relay.wait(), 2);
  }
  std::string error;
  // The key's value must be a string; a number makes the whole config fail to parse.
  EXPECT_FALSE(arena::relay::parse_config(R"({"web": 5})", &error));
}

// The resolution alone, without a process.
TEST(StaticFilesResolve, NamesOnlyRegularFilesInsideTheRoot) {
  WebTree tree;
  std::string error;
  const auto root = web::open_root(tree.root().string(), &error);
  ASSERT_TRUE(root) << error;
  using K = web::Resolved::Kind;
  struct Case {
    std::string target;
    K kind;
    std::string file;  // for File: relative to the root
  };
  // The last row is the slash plus kMaxTargetBytes letters, one byte over the limit. "/link-in"
  // expects index.html, the file behind the link, and not the link's own name.
  const std::vector<Case> cases = {
      {"/", K::File, "index.html"},
      {"//index.html", K::File, "index.html"},
      {"/./index.html", K::Refused, ""},
      {"/sub/%2e%2e/index.html", K::Refused, ""},  // a dot segment is refused even where it would stay inside
      {"/docs/", K::File, "docs/index.html"},
      {"/link-in", K::File, "index.html"},
      {"/sub/a.js#frag", K::File, "sub/a.js"},
      {"/sub/", K::NotFound, ""},
      {"/index.html/", K::NotFound, ""},
      {"/link-out", K::Refused, ""},
      {"/link-sib", K::Refused, ""},
      {"/loop", K::Refused, ""},
      {"/pipe", K::Refused, ""},
      {"/a%00b", K::Refused, ""},
      {"/a%0ab", K::Refused, ""},
      {"/%2", K::BadTarget, ""},
      {"/%g0", K::BadTarget, ""},
      {"index.html", K::BadTarget, ""},
      {"http://host/index.html", K::BadTarget, ""},
      {"", K::BadTarget, ""},
      {"/" + std::string(web::kMaxTargetBytes, 'a'), K::TooLong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    const auto r = web::resolve(*root, c.target);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << r.why;
    // The path is compared with the root as open_root returned it, not as it was passed in, since
    // the two spellings may differ. Only a File result has a path to check.
    if (c.kind == K::File) { EXPECT_EQ(r.file.path, *root + "/" + c.file); }
  }
}

TEST(StaticFilesHeaders, AcceptEncodingEntityTagsAndDates) {
  struct Accept {
    std::string value, coding;
    bool ok;
  };
  // Spaces around the separators are allowed, and "x-gzip" counts as gzip. A weight of zero
  // refuses in whatever form it is written, and an empty weight ("q=") refuses too. "gzipx" shows
  // that names are compared whole and not by prefix.
  for (const auto& c : std::vector<Accept>{{"gzip", "gzip", true},
                                           {"x-gzip", "gzip", true},
                                           {" br ; q=0.1 ,gzip", "br", true},
                                           {"gzip;q=0", "gzip", false},
                                           {"gzip;q=0.000", "gzip", false},
                                           {"gzip;q=", "gzip", false},
                                           {"*;q=0", "gzip", false},
                                           {"*", "br", true},
                                           {"br;q=0, *", "br", false},
                                           {"gzipx", "gzip", false},
                                           {"", "gzip", false}}) {
    EXPECT_EQ(web::accepts_encoding(c.value, c.coding), c.ok) << c.value << " / " << c.coding;
  }
  struct Tag {
    std::string if_none_match;
    bool match;
  };
  // Each value is held against the tag "a-1", quotes included. The weak mark W/ is disregarded,
  // while "a-1-gzip" fails although it begins alike, which keeps a compressed variant apart from
  // the plain file.
  for (const auto& c : std::vector<Tag>{{"\"a-1\"", true},
                                        {"W/\"a-1\"", true},
                                        {"\"b\" , \"a-1\"", true},
                                        {" * ", true},
                                        {"\"a-1-gzip\"", false},
                                        {"\"b\"", false},
                                        {"", false}}) {
    EXPECT_EQ(web::etag_matches(c.if_none_match, "\"a-1\""), c.match) << c.if_none_match;
  }
  EXPECT_EQ(web::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same pair as above in the other direction, so formatting and parsing must agree to the
  // second.
  EXPECT_EQ(web::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
  // The parser takes the full form and nothing else: a missing zone, trailing text, a bare number
  // and an empty string each give no date. A request with such an If-Modified-Since is then
  // answered as if it had none.
  for (const char* bad : {"Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT trailing", "784111777", ""})
    EXPECT_FALSE(web::parse_http_date(bad)) << bad;
}

}  // namespace
}  // namespace relay_test

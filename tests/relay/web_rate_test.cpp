// Plain HTTP requests per address: the bucket alone with its own clock, then the
// relay binary under a flood from one loopback address while players and a page
// load come from others.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"
#include "relay/server/request_rate.h"
#include "tests/support/child_process.h"

namespace relay_test {
namespace {

using arena::relay::RequestRate;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ------------------------------------------------------------ the bucket alone

struct Burst {
  const char* address;
  int at_ms;
  int requests;
  int allowed;  // how many of them pass
};
struct RateCase {
  const char* what;
  double per_second, burst;
  std::vector<Burst> steps;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.what; }

const RateCase kRates[] = {
    {"the burst at once, then the rate, never more than the burst saved up",
     10,
     5,
     {{"a", 0, 8, 5}, {"a", 100, 3, 1}, {"a", 400, 20, 3}, {"a", 60'000, 20, 5}}},
    {"one address's flood leaves another its whole burst",
     10,
     5,
     {{"a", 0, 100, 5}, {"b", 0, 10, 5}, {"a", 0, 1, 0}, {"c", 50, 6, 5}}},
    {"a fraction of a request saved up is not a request",
     2,
     3,
     {{"a", 0, 3, 3}, {"a", 400, 1, 0}, {"a", 500, 1, 1}, {"a", 900, 1, 0}}},
};

class RequestRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RequestRateTest, EachAddressGetsItsBurstThenItsRate) {
  const auto& c = GetParam();
  RequestRate rate(c.per_second, c.burst);
  const auto t0 = RequestRate::Clock::time_point{} + 1h;
  for (const auto& s : c.steps) {
    int allowed = 0;
    for (int i = 0; i < s.requests; ++i)
      allowed += rate.admit(s.address, t0 + std::chrono::milliseconds(s.at_ms)).allowed;
    EXPECT_EQ(allowed, s.allowed) << s.address << " at " << s.at_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Web, RequestRateTest, ::testing::ValuesIn(kRates), CaseName());

// The allowance under every limit of the relay: the connection's and the address's alike.
TEST(TokenBucket, RefillsAtItsRateUpToItsBurstAndATimeBeforeTheLastAddsNothing) {
  struct Step {
    int at_ms;
    double take;
    bool taken;
    double left;  // tokens after the step
  };
  const auto t0 = arena::relay::TokenBucket::Clock::time_point{} + 1h;
  arena::relay::TokenBucket b{4, t0};  // 10 a second, at most 4
  const std::vector<Step> steps = {
      {0, 3, true, 1},         {0, 2, false, 1},      // what is there, no more
      {100, 2, true, 0},       {50, 1, false, 0},     // 100 ms gave 1; going back gives none
      {150, 0.5, true, 0},     {10'000, 0, true, 4},  // 50 ms after the last seen gave 0.5; the burst caps
      {10'000, 4.5, false, 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    EXPECT_EQ(b.take(s.take, 10, 4, t0 + std::chrono::milliseconds(s.at_ms)), s.taken);
    EXPECT_NEAR(b.tokens, s.left, 1e-9);
  }
}

TEST(RequestRate, ARefusedAddressAsksForALineAtFirstThenOneEveryTenSecondsWithWhatItLeftOut) {
  RequestRate rate(1, 2);
  const auto t0 = RequestRate::Clock::time_point{} + 1h;
  rate.admit("a", t0);
  rate.admit("a", t0);
  auto v = rate.admit("a", t0);
  EXPECT_FALSE(v.allowed);
  EXPECT_TRUE(v.log);
  EXPECT_EQ(v.suppressed, 0u);
  for (int i = 0; i < 40; ++i) {
    v = rate.admit("a", t0 + 200ms);
    EXPECT_FALSE(v.log);
  }
  EXPECT_FALSE(rate.admit("b", t0).log) << "another address's first request is no refusal";
  v = rate.admit("a", t0 + 9s);  // allowed: 9 s refilled the bucket
  EXPECT_TRUE(v.allowed);
  rate.admit("a", t0 + 9s);
  v = rate.admit("a", t0 + 9s);
  EXPECT_FALSE(v.allowed);
  EXPECT_FALSE(v.log) << "within ten seconds of the last line";
  EXPECT_TRUE(rate.admit("a", t0 + 10s).allowed);
  v = rate.admit("a", t0 + 10s);
  EXPECT_FALSE(v.allowed);
  EXPECT_TRUE(v.log);
  EXPECT_EQ(v.suppressed, 41u);
}

TEST(RequestRate, QuietAddressesAreForgottenButAnExhaustedOneNeverStartsAfresh) {
  RequestRate rate(10, 5);
  const auto t0 = RequestRate::Clock::time_point{} + 1h;
  for (int i = 0; i < 5; ++i) rate.admit("flood", t0);
  // Many addresses at once make the table sweep itself while "flood" is empty.
  for (int i = 0; i < 5000; ++i) rate.admit("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0);
  EXPECT_FALSE(rate.admit("flood", t0).allowed);
  // Each second after, 5000 new addresses; the last second's have their burst back
  // (at 10 a second, 5 saved up), so the table holds one second's worth.
  for (int wave = 1; wave <= 6; ++wave) {
    for (int i = 0; i < 5000; ++i)
      rate.admit(std::to_string(wave) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0 + wave * 1s);
    EXPECT_LE(rate.addresses(), 5001u) << "second " << wave;
  }
}

// ------------------------------------------------------------ the relay binary

// One request from `from` on a connection of its own: the status (0: no answer) and the body.
std::pair<int, std::string> get_from(const std::string& from, uint16_t port, const std::string& target) {
  nio::asio::io_context io;
  nio::tcp::socket sock(io);
  nio::beast::error_code ec;
  sock.open(nio::tcp::v4(), ec);
  if (!ec) sock.bind(nio::tcp::endpoint(nio::asio::ip::make_address(from), 0), ec);
  if (!ec) sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {0, ""};
  nio::http::request<nio::http::empty_body> req(nio::http::verb::get, target, 11);
  req.set(nio::http::field::host, "127.0.0.1");
  nio::http::write(sock, req, ec);
  nio::beast::flat_buffer buf;
  nio::http::response<nio::http::string_body> res;
  nio::http::read(sock, buf, res, ec);
  if (ec) return {0, ""};
  return {res.result_int(), res.body()};
}

// A WebSocket from `from` as far as the lobby's room list.
bool reaches_the_lobby(const std::string& from, uint16_t port) {
  nio::asio::io_context io;
  nio::websocket::stream<nio::tcp::socket> ws(io);
  auto& sock = ws.next_layer();
  nio::beast::error_code ec;
  sock.open(nio::tcp::v4(), ec);
  if (!ec) sock.bind(nio::tcp::endpoint(nio::asio::ip::make_address(from), 0), ec);
  if (!ec) sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) ws.handshake("127.0.0.1", "/", ec);
  if (ec) return false;
  ws.binary(true);
  ws.write(nio::asio::buffer(op::hello()), ec);
  for (int i = 0; i < 20 && !ec; ++i) {
    nio::beast::flat_buffer buf;
    ws.read(buf, ec);
    if (ec) break;
    const auto* p = static_cast<const uint8_t*>(buf.cdata().data());
    if (!of(decode({Bytes(p, p + buf.size())}), ServerEvent::RoomList).empty()) return true;
  }
  return false;
}

const char* const kPage[] = {"/", "/arena.css", "/arena.js", "/game.js", "/game.wasm", "/game.data", "/favicon.ico"};

class RateRelay {
 public:
  // The relay with a web folder holding the page's files, `config` as its config file (none when
  // empty) and `threads` I/O threads.
  explicit RateRelay(const std::string& config, int threads = 1) : dir_("relay-rate") {
    for (const char* f : kPage) std::ofstream(web() / (std::string(f) == "/" ? "index.html" : f + 1)) << f;
    std::vector<std::string> argv{
        ARENA_RELAY_BIN, "--listen",  "127.0.0.1:0",          "--rules", assets_dir() + "/relay/rules.json", "--web",
        web().string(),  "--threads", std::to_string(threads)};
    if (!config.empty()) {
      std::ofstream(dir_.path() / "relay.json") << config;
      argv.insert(argv.end(), {"--config", (dir_.path() / "relay.json").string()});
    }
    relay_.emplace(argv);
    if (const auto line = relay_->line_with("listening")) port = testsupport::port_of(*line);
  }
  testsupport::Child& process() { return *relay_; }
  uint16_t port = 0;

 private:
  fs::path web() {
    fs::create_directories(dir_.path() / "web");
    return dir_.path() / "web";
  }
  testsupport::TempDir dir_;
  std::optional<testsupport::Child> relay_;
};

// Every file of the page from `from`, `times` over; how many came back 200.
int page_loads(const std::string& from, uint16_t port, int times) {
  int ok = 0;
  for (int i = 0; i < times; ++i)
    for (const char* f : kPage) ok += get_from(from, port, f).first == 200;
  return ok;
}

// Argument: the relay's I/O threads (with several, one address's requests meet on different threads).
class RelayWebRate : public ::testing::TestWithParam<int> {};

TEST_P(RelayWebRate, AFloodFromOneAddressIsAnswered429AndCountedAndCostsNoOtherAddressItsPageOrItsGame) {
  // Small numbers, so that the flood is over the limit whatever the machine's speed.
  RateRelay relay(R"({"limits": {"http_requests_per_second": 5, "http_request_burst": 20}})", GetParam());
  ASSERT_NE(relay.port, 0) << "the relay did not start";
  const auto started = std::chrono::steady_clock::now();
  std::atomic<int> ok{0}, refused{0}, other{0};
  std::atomic<bool> empty_429s{true};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t)
    flood.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const auto [status, body] = get_from("127.0.0.2", relay.port, i % 2 ? "/" : "/metrics");
        (status == 200 ? ok : status == 429 ? refused : other)++;
        if (status == 429 && !body.empty()) empty_429s = false;
      }
    });
  // While it lasts: players from another address and from the flooding one reach the lobby
  // (upgrades are not HTTP requests), and a page load from a third address is whole.
  EXPECT_TRUE(reaches_the_lobby("127.0.0.1", relay.port));
  EXPECT_TRUE(reaches_the_lobby("127.0.0.2", relay.port));
  EXPECT_EQ(page_loads("127.0.0.3", relay.port, 1), 7);
  for (auto& t : flood) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_EQ(other, 0) << "every request is answered, 200 or 429";
  EXPECT_GE(ok, 20) << "the burst is served";
  EXPECT_LE(ok, 20 + 5 * seconds + 1) << "over " << seconds << " s";
  EXPECT_EQ(ok + refused, 128);
  EXPECT_TRUE(empty_429s) << "a 429 carries no body";
  const auto metrics = get_from("127.0.0.4", relay.port, "/metrics");
  ASSERT_EQ(metrics.first, 200);
  EXPECT_NE(metrics.second.find("relay_refusals_total{reason=\"HttpRequestRate\"} " + std::to_string(refused.load()) +
                                "\n"),
            std::string::npos)
      << metrics.second;

  // One log line for the address, however many it sent (one more per 10 s of flood).
  relay.process().signal(SIGTERM);
  int lines = 0;
  while (const auto line = relay.process().line_with("reason=HttpRequestRate", 5s)) {
    ++lines;
    EXPECT_NE(line->find("127.0.0.2"), std::string::npos) << *line;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 1 + static_cast<int>(seconds / 10));
  EXPECT_EQ(relay.process().wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, RelayWebRate, ::testing::Values(1, 4));

TEST(RelayWebRateShipped, TwentyPageLoadsInARowFromOneAddressAreAllServed) {
  std::ifstream shipped(assets_dir() + "/relay/relay.json");
  RateRelay relay(std::string(std::istreambuf_iterator<char>(shipped), {}));
  ASSERT_NE(relay.port, 0) << "the relay did not start";
  EXPECT_EQ(page_loads("127.0.0.1", relay.port, 20), 20 * 7);
}

}  // namespace
}  // namespace relay_test

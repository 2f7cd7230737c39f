// The relay binary under abuse, beside a real game: the relay on a port of its own, three headless
// bots playing in room "eu 3", and hostile raw clients that speak the protocol from addresses of
// their own (127.0.0.x: every address of the loopback net reaches the relay). Each case is one
// attack; after it
//   - every bot stayed in "eu 3" with the same players all along, and is alone with them again;
//   - exactly one bot is master, and every bot still runs;
//   - the relay answers /healthz, and a client in a room of its own had every ping answered
//     within kStall the whole time;
//   - the relay's resident memory, at its peak, grew by at most kRssGrowthKb;
//   - /metrics counts the refusal where the case names one.
// Limits the relay applies are read from the operator's assets/relay/relay.json, with the Hello
// deadline shortened to 2 s so that the case that waits for it stays short.
#include "tests/relay/raw_client.h"  // first: brings in Asio

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "tests/relay/harness.h"
#include "tests/support/game_process.h"

namespace {

namespace wire = arena::wire;
namespace nio = arena::net_io;
using namespace std::chrono_literals;
using relay_test::Bytes;
using relay_test::Ev;
using relay_test::of;
using relay_test::ServerEvent;
using testsupport::Clock;
using testsupport::eventually;
namespace op = relay_test::op;

constexpr auto kStall = 2000ms;  // longest ping round trip that does not count as a stall
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthKb = 160 * 1024;  // ASan's redzones and shadow on top of what the relay keeps
#else
constexpr long kRssGrowthKb = 64 * 1024;
#endif
const std::vector<std::string> kBots{"bot0", "bot1", "bot2"};

// ------------------------------------------------------------ raw clients

// A WebSocket client from a source address of its choosing; every wait is bounded, so a relay
// that stalls or never answers fails the case instead of hanging it.
class Client {
 public:
  explicit Client(uint16_t port, const std::string& from = "127.0.0.1") : ws_(io_) {
    auto& sock = nio::beast::get_lowest_layer(ws_);
    nio::beast::error_code ec;
    sock.open(nio::tcp::v4(), ec);
    if (!ec) sock.bind(nio::tcp::endpoint(nio::asio::ip::make_address(from), 0), ec);
    if (ec) return;
    const nio::tcp::endpoint to(nio::asio::ip::make_address("127.0.0.1"), port);
    if (!run([&](auto done) { sock.async_connect(to, done); }, 10s)) return;
    if (!run([&](auto done) { ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/", done); }, 10s)) return;
    ws_.binary(true);
    ws_.read_message_max(64u << 20);
    ok_ = true;
  }

  // Connected and not closed (by either side) so far.
  bool ok() const { return ok_; }
  bool send(const Bytes& message) {
    if (!ok_) return false;
    nio::beast::error_code ec;
    ws_.write(nio::asio::buffer(message), ec);
    if (ec) ok_ = false;
    return ok_;
  }
  // The next message, or nullopt when the connection closed or nothing came within `limit`.
  std::optional<Bytes> read(std::chrono::milliseconds limit = 10s) {
    if (!ok_) return std::nullopt;
    nio::beast::flat_buffer buf;
    if (!run([&](auto done) { ws_.async_read(buf, done); }, limit)) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(buf.cdata().data());
    return Bytes(p, p + buf.size());
  }
  // Events up to and including the first of one of `types` (all until the end otherwise).
  std::vector<Ev> until(std::initializer_list<ServerEvent> types, std::chrono::milliseconds limit = 10s) {
    std::vector<Ev> out;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto m = read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!m) break;
      bool seen = false;
      for (Ev& e : relay_test::decode({*m})) {
        for (ServerEvent t : types) seen |= e.type == t;
        out.push_back(std::move(e));
      }
      if (seen) break;
    }
    return out;
  }
  // Everything the relay sent until it answered a ping sent now.
  std::vector<Ev> roundtrip() {
    send(op::ping(99));
    return until({ServerEvent::Pong});
  }
  uint16_t close_code() const { return ws_.reason().code; }

 private:
  // Runs one asynchronous operation for at most `limit`; false (and closed) when it failed or is late.
  template <typename Start>
  bool run(Start start, std::chrono::milliseconds limit) {
    bool done = false;
    nio::beast::error_code result;
    start([&](nio::beast::error_code ec, auto&&...) {
      done = true;
      result = ec;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      nio::beast::error_code ignored;
      nio::beast::get_lowest_layer(ws_).close(ignored);
      io_.restart();
      io_.run();
    }
    if (!done || result) ok_ = false;
    return done && !result;
  }

  nio::asio::io_context io_;
  nio::websocket::stream<nio::tcp::socket> ws_;
  bool ok_ = false;
};

// Hello, nickname and join; the events up to the id block (or the refusal).
std::vector<Ev> enter(Client& c, const std::string& room, const std::string& nick = "mallory", uint8_t max = 12) {
  c.send(op::hello());
  c.until({ServerEvent::RoomList});
  c.send(op::nickname(nick));
  c.send(op::join(room, max));
  return c.until({ServerEvent::IdBlock, ServerEvent::JoinFailed});
}

// A client that pings ten times a second and reads everything in between, on a thread of its
// own: it measures the relay's longest round trip and what the relay made it read.
class Pinger {
 public:
  Pinger(uint16_t port, const std::string& from, const std::string& room = "", uint8_t max = 12) : c_(port, from) {
    c_.send(op::hello());
    const auto first = c_.read();
    if (first) first_bytes_ = first->size();
    if (!room.empty()) c_.send(op::join(room, max));
    const auto evs = room.empty() ? std::vector<Ev>{} : c_.until({ServerEvent::IdBlock, ServerEvent::JoinFailed});
    joined_ = !of(evs, ServerEvent::Joined).empty();
    entered_ = first.has_value() && (room.empty() || joined_);
    started_ = Clock::now();
    thread_ = std::thread([this] { loop(); });
  }
  ~Pinger() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool entered() const { return entered_; }
  bool joined() const { return joined_; }
  bool open() const { return !closed_; }
  std::chrono::milliseconds longest() const { return std::chrono::milliseconds(longest_ms_.load()); }
  size_t first_bytes() const { return first_bytes_; }  // its first message: Welcome and the room list
  size_t list_bytes() const { return list_bytes_; }    // messages with a room list since then
  double seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }
  std::set<std::string> rooms() const {
    std::lock_guard lock(mu_);
    return rooms_;
  }

 private:
  void loop() {
    uint32_t stamp = 1;
    while (!stop_ && !closed_) {
      const auto sent = Clock::now();
      c_.send(op::ping(stamp++));
      for (bool pong = false; !pong;) {
        auto m = c_.read(kStall + 3s);
        if (!m) {
          closed_ = true;
          return;
        }
        bool list = false;
        for (const Ev& e : relay_test::decode({*m})) {
          pong |= e.type == ServerEvent::Pong;
          if (e.type != ServerEvent::RoomList) continue;
          list = true;
          std::lock_guard lock(mu_);
          for (const auto& r : e.rooms) rooms_.insert(r.first);
        }
        if (list) list_bytes_ += m->size();
      }
      const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
      if (ms > longest_ms_) longest_ms_ = ms;
      std::this_thread::sleep_until(sent + 100ms);
    }
  }

  Client c_;
  bool entered_ = false, joined_ = false;
  size_t first_bytes_ = 0;
  Clock::time_point started_;
  std::atomic<bool> stop_{false}, closed_{false};
  std::atomic<long> longest_ms_{0};
  std::atomic<size_t> list_bytes_{0};
  mutable std::mutex mu_;
  std::set<std::string> rooms_;
  std::thread thread_;
};

// GET over plain HTTP within 5 s; status 0 when it failed.
std::pair<int, std::string> http_get(uint16_t port, const std::string& target) {
  nio::asio::io_context io;
  nio::tcp::socket sock(io);
  nio::beast::flat_buffer buf;
  nio::http::request<nio::http::empty_body> req(nio::http::verb::get, target, 11);
  req.set(nio::http::field::host, "127.0.0.1");
  nio::http::response<nio::http::string_body> res;
  bool ok = false;
  sock.async_connect({nio::asio::ip::make_address("127.0.0.1"), port}, [&](nio::beast::error_code connected) {
    if (connected) return;
    nio::http::async_write(sock, req, [&](nio::beast::error_code written, size_t) {
      if (written) return;
      nio::http::async_read(sock, buf, res, [&](nio::beast::error_code got, size_t) { ok = !got; });
    });
  });
  io.run_for(5s);
  return ok ? std::pair<int, std::string>{res.result_int(), res.body()} : std::pair<int, std::string>{0, ""};
}

// The relay's counters: "name{labels}" to value.
std::map<std::string, double> metrics(uint16_t port) {
  std::map<std::string, double> out;
  std::istringstream in(http_get(port, "/metrics").second);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = std::atof(line.c_str() + space + 1);
  }
  return out;
}
double refusals(const std::map<std::string, double>& m, const std::string& reason) {
  double n = 0;
  for (const auto& [k, v] : m)
    if (k.rfind("relay_refusals_total", 0) == 0 &&
        (reason == "any" || k.find("\"" + reason + "\"") != std::string::npos))
      n += v;
  return n;
}

// A field of /proc/<pid>/status in kB: "VmRSS" (resident now) or "VmHWM" (the most it ever was).
long memory_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}
// CPU time the process used, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Valid UTF-8 without control characters (nor the replacement character printed for bad bytes).
bool clean_text(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFD) return false;
    i += n;
  }
  return true;
}

// ------------------------------------------------------------ the game beside

struct Case;

// The relay and three bots in "eu 3", read on a thread of their own so that neither ever waits
// on a full pipe; and a client pinging from a room of its own.
class Env {
 public:
  explicit Env(const Case& c);
  ~Env() {
    stop_ = true;
    if (poll_.joinable()) poll_.join();
  }
  // Starts the bots and waits until each sees the three of them in "eu 3".
  bool start_bots();
  // Every bot's latest status shows exactly the three bots.
  bool bots_alone() {
    std::lock_guard lock(mu_);
    for (const auto& s : status_)
      if (names(s) != std::set<std::string>(kBots.begin(), kBots.end())) return false;
    return true;
  }
  int masters() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& s : status_) n += s.value("master", false);
    return n;
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(mu_);
    return faults_;
  }
  std::set<std::string> player_names() {
    std::lock_guard lock(mu_);
    return seen_names_;
  }
  bool bots_running() {
    std::lock_guard lock(mu_);
    for (auto& b : bots_)
      if (b.proc->wait(1ms) != -1) return false;
    return true;
  }
  size_t accept_failures() const { return accept_failed_; }
  std::string report() {
    std::lock_guard lock(mu_);
    std::string out = "relay output (tail):\n" + tail(relay_->output());
    for (size_t i = 0; i < bots_.size(); ++i) out += "\n" + kBots[i] + " (tail):\n" + tail(bots_[i].proc->output());
    return out;
  }

  testsupport::TempDir dir{"arena-abuse"};
  uint16_t port = 0;
  pid_t relay_pid = -1;
  int32_t id_block = 1000;                    // network ids per block, from the relay's config
  std::unique_ptr<Pinger> watch;              // in "eu 14", pinging all along
  std::vector<std::unique_ptr<Pinger>> keep;  // clients a case keeps open while the bots start

 private:
  static std::set<std::string> names(const nlohmann::json& s) {
    std::set<std::string> out;
    if (s.is_object() && s.contains("players"))
      for (const auto& p : s["players"]) out.insert(p.value("name", ""));
    return out;
  }
  // The last few lines, and of the status lines only the latest.
  static std::string tail(const std::string& s) {
    std::vector<std::string> lines, other;
    std::istringstream in(s);
    std::string status;
    for (std::string l; std::getline(in, l);)
      (l.rfind("{\"", 0) == 0 ? status : (other.push_back(l), other.back())) = l;
    const size_t from = other.size() > 8 ? other.size() - 8 : 0;
    std::string out;
    for (size_t i = from; i < other.size(); ++i) out += "  " + other[i].substr(0, 300) + "\n";
    return out + "  " + status.substr(0, 600);
  }
  void poll();

  std::unique_ptr<testsupport::Child> relay_;
  std::mutex mu_;
  std::vector<testsupport::HeadlessGame> bots_;
  std::vector<nlohmann::json> status_;
  std::vector<bool> met_;
  std::vector<std::string> faults_;
  std::set<std::string> seen_names_;
  std::atomic<size_t> accept_failed_{0};
  std::atomic<bool> stop_{false};
  std::thread poll_;
};

// ------------------------------------------------------------ the attacks

struct Case {
  const char* what;
  void (*attack)(Env&);
  const char* refusal;             // reason /metrics must count ("any": some reason), or nullptr
  const char* limits = "{}";       // changes to the operator's limits for this case (JSON)
  void (*before)(Env&) = nullptr;  // before the bots start
  int descriptors = 0;             // the relay's limit on open files, when it matters
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The ids a hostile client may use: its block, and one more granted ahead once half of it is used.
struct Ids {
  int32_t next = 0, end = 0, ahead = -1, size = 0;
  bool asked = false;
  explicit Ids(const std::vector<Ev>& snapshot, int32_t block) : size(block) {
    for (const Ev& e : of(snapshot, ServerEvent::IdBlock)) next = e.id, end = e.id + block;
  }
  bool any() const { return next < end || ahead >= 0; }
  // Between messages: asks for the next block when the relay would grant it.
  void refill(Client& c) {
    if (asked || next - (end - size) < size / 2) return;
    c.send(op::more_ids());
    for (const Ev& e : of(c.roundtrip(), ServerEvent::IdBlock)) ahead = e.id;
    asked = true;
  }
  int32_t take() {
    if (next == end && ahead >= 0) {
      next = ahead, end = ahead + size, ahead = -1;
      asked = false;
    }
    return next < end ? next++ : -1;
  }
};

// A live entity of the room, seen in a joiner's snapshot.
const Ev* any_entity(const std::vector<Ev>& snapshot) {
  for (const Ev& e : snapshot)
    if (e.type == ServerEvent::Created) return &e;
  return nullptr;
}

// FlexBuffers whose vectors share one sub-vector over and over cost, for a verifier that
// follows every reference, eight to the power of their depth: a few hundred bytes, millions of visits.
Bytes shared_payload(int depth) {
  flexbuffers::Builder b;
  // Every level stays an element of the root; each refers to the one before eight times.
  const auto root = b.StartVector();
  auto start = b.StartVector();
  for (int i = 0; i < 8; ++i) b.Int(i);
  b.EndVector(start, false, false);
  for (int level = 0; level < depth; ++level) {
    const auto inner = b.LastValue();
    start = b.StartVector();
    for (int i = 0; i < 8; ++i) b.ReuseValue(inner);
    b.EndVector(start, false, false);
  }
  b.EndVector(root, false, false);
  b.Finish();
  return b.GetBuffer();
}

void stall_by_shared_payloads(Env& env) {
  Client a(env.port, "127.0.0.11");
  const auto snapshot = enter(a, "eu 3");
  const Ev* target = any_entity(snapshot);
  ASSERT_NE(target, nullptr) << "no entity in eu 3";
  const Bytes payload = shared_payload(7);
  ASSERT_LT(payload.size(), 1024u);
  const Bytes frame = relay_test::frame([&](wire::FrameWriter& w) {
    for (int i = 0; i < 64; ++i) w.add(wire::ops::Send{target->id, "Zz", wire::SendTarget::All, payload});
    const int32_t me = of(snapshot, ServerEvent::Joined).at(0).number;
    const wire::events::Property color{"color", payload};
    w.add(wire::ops::SetProperties{me, wire::List<wire::events::Property>({&color, 1})});
  });
  a.send(frame);
  const auto back = a.roundtrip();
  EXPECT_FALSE(of(back, ServerEvent::Refused).empty()) << "the shared payloads were not refused";
  EXPECT_TRUE(of(back, ServerEvent::Message).empty());
}

// An item whose body the attacker writes: `body` puts its bytes in.
void add_raw(wire::FrameWriter& w, wire::ClientOp kind, const std::function<void(wire::ByteWriter&)>& body) {
  w.begin(static_cast<uint8_t>(kind));
  wire::ByteWriter out(w.body());
  body(out);
  w.end();
}

// Counts and sizes that claim far more than the message holds, and more items than a frame may:
// a reader that trusted them would reserve gigabytes or read past the message; a few bytes each.
void amplify_by_counts(Env& env) {
  Client a(env.port, "127.0.0.12");
  const auto snapshot = enter(a, "eu 3");
  const Ev* target = any_entity(snapshot);
  ASSERT_NE(target, nullptr) << "no entity in eu 3";
  const int32_t me = of(snapshot, ServerEvent::Joined).at(0).number;
  const Bytes frames[] = {
      // 2^31 properties in two bytes.
      relay_test::frame([&](wire::FrameWriter& w) {
        add_raw(w, wire::ClientOp::SetProperties, [&](wire::ByteWriter& b) {
          b.varint(wire::zigzag(me));
          b.varint(uint64_t{1} << 31);
          b.byte(1), b.byte('k');
        });
      }),
      // Arguments of 4 GB in three bytes.
      relay_test::frame([&](wire::FrameWriter& w) {
        add_raw(w, wire::ClientOp::Send, [&](wire::ByteWriter& b) {
          b.varint(wire::zigzag(target->id));
          b.sized(Bytes{'Z', 'z'});
          b.byte(static_cast<uint8_t>(wire::SendTarget::All));
          b.varint(UINT32_MAX);
          b.byte(1), b.byte(2), b.byte(3);
        });
      }),
      // Twice the ops a frame may hold, each of two bytes.
      relay_test::frame([&](wire::FrameWriter& w) {
        for (int i = 0; i < 2048; ++i) w.add(wire::ops::MoreIds{});
      }),
  };
  for (const Bytes& f : frames) {
    ASSERT_LT(f.size(), 8u * 1024);
    a.send(f);
    const auto back = a.roundtrip();
    EXPECT_TRUE(!of(back, ServerEvent::Refused).empty() || !a.ok()) << "a frame that claims more than it holds "
                                                                       "was neither refused nor closed";
    EXPECT_TRUE(of(back, ServerEvent::PropertiesChanged).empty() && of(back, ServerEvent::Message).empty())
        << "something of a refused frame was applied";
  }
  std::this_thread::sleep_for(2s);  // the bots read what did go out
  for (const Ev& e : of(a.roundtrip(), ServerEvent::MasterChanged))
    EXPECT_NE(e.number, me) << "the attacker became master";
}

// Join and leave over and over while lobby clients watch the room list of a full lobby.
void flood_the_lobby(Env& env) {
  std::vector<std::unique_ptr<Client>> sitters;  // rooms with long names, so that each list is large
  for (int i = 0; i < 40; ++i) {
    auto c = std::make_unique<Client>(env.port, "127.0.0.13");
    if (!c->ok()) break;
    const auto evs = enter(*c, "eu " + std::string(50, 'r') + std::to_string(i));
    if (of(evs, ServerEvent::Joined).empty()) break;
    sitters.push_back(std::move(c));
  }
  std::vector<std::unique_ptr<Pinger>> lobby;
  for (int i = 0; i < 20; ++i)
    lobby.push_back(std::make_unique<Pinger>(env.port, "127.0.0." + std::to_string(30 + i % 4)));
  for (const auto& p : lobby) ASSERT_TRUE(p->entered());
  Client churn(env.port, "127.0.0.14");
  churn.send(op::hello());
  churn.until({ServerEvent::RoomList});
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end && churn.ok()) {
    churn.send(relay_test::frame([](wire::FrameWriter& w) {
      w.add(wire::ops::JoinRoom{"eu churn", 12});
      w.add(wire::ops::LeaveRoom{});
    }));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(1s);
  // One full list a second at most (deltas are smaller still), plus the one when the churn ends.
  double worst = 0;
  std::string detail;
  for (auto& p : lobby) {
    const double seconds = p->seconds();
    p->stop();
    const double lists = static_cast<double>(p->list_bytes()) / static_cast<double>(p->first_bytes());
    if (lists - seconds > worst) {
      worst = lists - seconds;
      detail = std::to_string(p->list_bytes()) + " bytes of room lists in " + std::to_string(seconds) +
               " s; one list is " + std::to_string(p->first_bytes()) + " bytes";
    }
    EXPECT_TRUE(p->open()) << "a lobby client was dropped";
  }
  EXPECT_LE(worst, 2.5) << "a lobby client read " << detail << " (" << sitters.size() << " rooms)";
}

// The relay out of file descriptors: connections that never speak fill its table.
void exhaust_descriptors(Env& env) {
  nio::asio::io_context io;
  std::vector<std::unique_ptr<nio::tcp::socket>> socks;
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<nio::tcp::socket>(io);
    nio::beast::error_code ec;
    s->open(nio::tcp::v4(), ec);
    if (!ec) s->bind({nio::asio::ip::make_address("127.0.0." + std::to_string(100 + i % 50)), 0}, ec);
    if (!ec) s->connect({nio::asio::ip::make_address("127.0.0.1"), env.port}, ec);
    if (!ec) socks.push_back(std::move(s));
  }
  std::this_thread::sleep_for(300ms);
  const size_t failures_before = env.accept_failures();
  const double cpu_before = cpu_seconds(env.relay_pid);
  std::this_thread::sleep_for(2s);
  const double cpu = cpu_seconds(env.relay_pid) - cpu_before;
  const size_t logged = env.accept_failures() - failures_before;
  EXPECT_LT(cpu, 1.0) << "the relay used " << cpu << " s of CPU in 2 s without descriptors";
  EXPECT_LE(logged, 10u) << "accept failures logged in 2 s";
  socks.clear();
  // Descriptors free again: new connections are served.
  EXPECT_TRUE(eventually(10s, [&] {
    Client c(env.port, "127.0.0.19");
    c.send(op::hello());
    return !of(c.until({ServerEvent::RoomList}, 2s), ServerEvent::RoomList).empty();
  })) << "no connection served after descriptors came free";
}

// "eu 3" created for one player before the bots come.
void create_a_room_for_one(Env& env) {
  env.keep.push_back(std::make_unique<Pinger>(env.port, "127.0.0.15", "eu 3", 1));
  ASSERT_TRUE(env.keep.back()->joined());
}
void leave_the_room_for_one(Env& env) { env.keep.clear(); }

// One address opens hundreds of connections, each creating a room.
void hoard_connections_and_rooms(Env& env) {
  std::vector<std::unique_ptr<Client>> conns;
  size_t rooms = 0;
  const auto end = Clock::now() + 20s;  // a relay that ignores what it refuses makes each try wait
  for (int i = 0; i < 300 && Clock::now() < end; ++i) {
    auto c = std::make_unique<Client>(env.port, "127.0.0.16");
    if (!c->ok()) continue;
    rooms += !of(enter(*c, "eu hoard " + std::to_string(i)), ServerEvent::Joined).empty();
    conns.push_back(std::move(c));
  }
  Client other(env.port, "127.0.0.17");
  const auto evs = enter(other, "eu 13", "alice");
  EXPECT_FALSE(of(evs, ServerEvent::Joined).empty()) << "after one address made " << rooms << " rooms, nobody else can";
}

// Join and leave "eu 3" until the room's ids run out; then a newcomer needs a block.
void exhaust_network_ids(Env& env) {
  Client a(env.port, "127.0.0.18");
  enter(a, "eu 3");
  for (int f = 0; f < 6 && a.ok(); ++f) {
    a.send(relay_test::frame([](wire::FrameWriter& w) {
      for (int i = 0; i < 400; ++i) {
        w.add(wire::ops::LeaveRoom{});
        w.add(wire::ops::JoinRoom{"eu 3", 12});
      }
    }));
    a.roundtrip();
  }
  Client late(env.port, "127.0.0.19");
  const auto evs = enter(late, "eu 3", "late");
  ASSERT_FALSE(of(evs, ServerEvent::Joined).empty());
  EXPECT_FALSE(of(evs, ServerEvent::IdBlock).empty()) << "a newcomer got no network ids";
}

// "eu 3" filled with entities of 1 KB each; then a newcomer must get its snapshot.
void outgrow_the_snapshot(Env& env) {
  Client a(env.port, "127.0.0.21");
  Ids ids(enter(a, "eu 3"), env.id_block);
  ASSERT_TRUE(ids.any());
  const Bytes data = relay_test::values({std::string(1000, 'd')});
  for (int m = 0; m < 69 && a.ok() && ids.any(); ++m) {
    ids.refill(a);
    a.send(relay_test::frame([&](wire::FrameWriter& w) {
      for (int i = 0; i < 60; ++i) op::add_create(w, ids.take(), "Zz", false, data);
    }));
  }
  a.roundtrip();
  Client late(env.port, "127.0.0.22");
  const auto evs = enter(late, "eu 3", "late");
  EXPECT_FALSE(of(evs, ServerEvent::IdBlock).empty())
      << "the newcomer's snapshot did not arrive; closed with " << late.close_code();
  EXPECT_TRUE(late.ok() && !of(late.roundtrip(), ServerEvent::Pong).empty()) << "the newcomer was dropped";
}

// Four connections of one address, each pinning all the state a room will hold.
void pin_memory(Env& env) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&env, k] {
      Client a(env.port, "127.0.0.23");
      Ids ids(enter(a, "eu pin " + std::to_string(k)), env.id_block);
      const Bytes data = relay_test::values({std::string(1000, 'd')});
      const Bytes state = relay_test::values({std::string(8000, 's')});
      std::vector<int32_t> made;
      // Within the frame allowance (a burst, then 120 a second), so that nothing is dropped as a flood.
      int sent = 0;
      const auto paced = [&](const Bytes& frame) {
        if (++sent > 200) std::this_thread::sleep_for(9ms);
        return a.send(frame);
      };
      for (int m = 0; m < 67 && a.ok() && ids.any(); ++m) {
        ids.refill(a);
        paced(relay_test::frame([&](wire::FrameWriter& w) {
          for (int i = 0; i < 60; ++i) {
            made.push_back(ids.take());
            op::add_create(w, made.back(), "Zz", false, data);
          }
        }));
      }
      for (int m = 0; m < 580 && a.ok() && !made.empty(); ++m)
        paced(relay_test::frame([&](wire::FrameWriter& w) {
          for (int i = 0; i < 7; ++i) {
            const int32_t id = made[static_cast<size_t>(m * 7 + i) % made.size()];
            w.add(wire::ops::Stream{id, state});
          }
        }));
      a.roundtrip();
    });
  for (auto& t : threads) t.join();
}

// A connection that pings but never says Hello.
void ping_without_hello(Env& env) {
  Client a(env.port, "127.0.0.24");
  const auto start = Clock::now();
  while (Clock::now() - start < 8s && a.ok()) {
    a.send(op::ping());
    a.until({ServerEvent::Pong}, 2s);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_FALSE(a.ok()) << "still open after 8 s of pings without Hello";
}

// A transferable entity given by a player who neither owns nor controls it to a third
// player. The game's own players create no transferable entity, so a raw client makes one
// ("Home/*" may change hands) and another gives it to a bot.
void give_away_what_is_not_yours(Env& env) {
  Client owner(env.port, "127.0.0.25");
  const auto mine = enter(owner, "eu 3", "owner");
  const auto block = of(mine, ServerEvent::IdBlock);
  ASSERT_FALSE(block.empty());
  const int32_t id = block[0].id, owner_number = of(mine, ServerEvent::Joined).at(0).number;
  ASSERT_TRUE(relay_test::game_rules().may_transfer("Home/Zz"));
  owner.send(op::create(id, "Home/Zz"));
  ASSERT_TRUE(of(owner.roundtrip(), ServerEvent::Refused).empty());

  Client a(env.port, "127.0.0.26");
  const auto snapshot = enter(a, "eu 3");
  const auto joined = of(snapshot, ServerEvent::Joined);
  ASSERT_FALSE(joined.empty());
  int32_t bot = 0;
  for (int32_t p : joined[0].players)
    if (p != joined[0].number && p != owner_number) bot = p;
  ASSERT_NE(bot, 0);
  a.send(op::transfer(id, bot));
  for (const Ev& e : of(a.roundtrip(), ServerEvent::OwnerChanged)) EXPECT_NE(e.id, id) << "the transfer was honoured";
  Client late(env.port, "127.0.0.27");
  for (const Ev& e : of(enter(late, "eu 3", "late"), ServerEvent::Created))
    if (e.id == id) { EXPECT_EQ(e.other, owner_number) << "the entity changed hands"; }
}

// Nicknames and room names with control bytes, invalid UTF-8, or over their length.
void unclean_names(Env& env) {
  Pinger lobby(env.port, "127.0.0.28");
  ASSERT_TRUE(lobby.entered());
  std::vector<std::unique_ptr<Client>> clients;  // each from an address of its own
  const auto from = [&] { return "127.0.0." + std::to_string(40 + clients.size()); };
  for (const std::string& nick : {std::string("\x1b[2Jevil\x07"), std::string("\xff\xfe\xc3"),
                                  std::string(31, 'a') + "\xc3\xa9", std::string("a\0b", 3)}) {
    clients.push_back(std::make_unique<Client>(env.port, from()));
    enter(*clients.back(), "eu 3", nick);
  }
  for (const std::string& room :
       {std::string("eu \x01\xc3\x28"), std::string("eu ") + std::string(60, 'b') + "\xc3\xa9",
        std::string("eu \xed\xa0\x80")}) {
    clients.push_back(std::make_unique<Client>(env.port, from()));
    enter(*clients.back(), room, "roomer");
  }
  std::this_thread::sleep_for(2s);  // status lines and room lists catch up
  lobby.stop();
  for (const std::string& r : lobby.rooms())
    EXPECT_TRUE(clean_text(r) && r.size() <= 64) << "room list shows " << ::testing::PrintToString(r);
  for (const std::string& n : env.player_names())
    EXPECT_TRUE(clean_text(n) && n.size() <= 32) << "a bot shows the player " << ::testing::PrintToString(n);
}

// A FlexBuffers key that runs to the payload's end without its zero (hand-made bytes:
// 'a' 'b', then a one-element vector whose element is that key, then the root).
void key_without_zero(Env& env) {
  const Bytes data{'a', 'b', 1, 3, flexbuffers::FBT_KEY << 2, 2, flexbuffers::FBT_VECTOR << 2, 1};
  {
    const wire::AlignedCopy copy(data);
    ASSERT_TRUE(flexbuffers::VerifyBuffer(copy.data(), copy.size())) << "FlexBuffers' verifier no longer lets it pass";
  }
  Client a(env.port, "127.0.0.29");
  const auto block = of(enter(a, "eu 3"), ServerEvent::IdBlock);
  ASSERT_FALSE(block.empty());
  a.send(op::create(block[0].id, "Zz", false, data));
  const auto back = a.roundtrip();
  const auto refused = of(back, ServerEvent::Refused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, wire::Refusal::BadPayload);
}

void nothing(Env&) {}

const Case kCases[] = {
    {"stall with shared FlexBuffers sub-vectors", stall_by_shared_payloads, "BadPayload"},
    {"amplify with counts the bytes cannot hold", amplify_by_counts, "any"},
    {"flood lobby clients with room lists", flood_the_lobby, nullptr},
    {"run the relay out of descriptors", exhaust_descriptors, nullptr, "{}", nullptr, 128},
    {"create the bots room for one player", leave_the_room_for_one, nullptr, "{}", create_a_room_for_one},
    {"hoard connections and rooms from one address", hoard_connections_and_rooms, "any"},
    {"exhaust the room's network ids", exhaust_network_ids, nullptr, R"({"id_block": 1000000})"},
    {"outgrow the snapshot a newcomer gets", outgrow_the_snapshot, "any"},
    {"pin room state from four connections", pin_memory, "any"},
    {"ping without Hello", ping_without_hello, nullptr},
    {"give away what is not yours", give_away_what_is_not_yours, "any"},
    {"names with control bytes and bad UTF 8", unclean_names, nullptr},
    {"key without its terminating zero", key_without_zero, "BadPayload"},
    {"no attack", nothing, nullptr},
};

// ------------------------------------------------------------ Env

Env::Env(const Case& c) {
  if (dir.path().empty()) return;
  std::ifstream in(std::string(ASSETS_DIR) + "/relay/relay.json");
  auto config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded()) return;
  config["limits"]["hello_timeout_ms"] = 2000;
  // An attacker that drops its sockets leaves seats waiting for a rejoin: they end within the wait
  // for the bots to be alone again.
  config["limits"]["seat_grace_ms"] = 2000;
  config["limits"].merge_patch(nlohmann::json::parse(c.limits));
  id_block = config["limits"].value("id_block", 1000);
  const std::string path = (dir.path() / "relay.json").string();
  std::ofstream(path) << config.dump(2);
  std::vector<std::string> argv{
      RELAY_BIN, "--listen", "127.0.0.1:0", "--config", path, "--rules", std::string(ASSETS_DIR) + "/relay/rules.json"};
  if (c.descriptors > 0)
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.descriptors) + " && exec \"$0\" \"$@\""});
  std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory waits in ASan's quarantine (256 MB by default), which would read as memory kept.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=16");
#endif
  relay_ = std::make_unique<testsupport::Child>(argv, env);
  relay_pid = relay_->pid();
  port = static_cast<uint16_t>(testsupport::relay_port(*relay_));
  if (port == 0) return;
  poll_ = std::thread([this] { poll(); });
  watch = std::make_unique<Pinger>(port, "127.0.0.9", "eu 14");
  if (c.before) c.before(*this);
}

bool Env::start_bots() {
  if (port == 0 || !watch || !watch->joined()) return false;
  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  {
    std::lock_guard lock(mu_);
    for (const std::string& name : kBots) {
      bots_.push_back(testsupport::start_headless(GAME_BIN, server, name, 3, 120, dir.path(), {"--bot"}));
      status_.emplace_back();
      met_.push_back(false);
    }
  }
  return eventually(20s, [&] {
    std::lock_guard lock(mu_);
    for (bool m : met_)
      if (!m) return false;
    return true;
  });
}

void Env::poll() {
  const std::set<std::string> bots(kBots.begin(), kBots.end());
  while (!stop_) {
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      // Read the relay's output as fast as it comes: a relay blocked on a full pipe would hide a busy loop.
      for (const std::string& l : relay_->lines()) {
        busy = true;
        if (l.find("accept_failed") != std::string::npos) ++accept_failed_;
      }
      for (size_t i = 0; i < bots_.size(); ++i)
        for (const std::string& l : bots_[i].proc->lines()) {
          if (l.empty() || l.front() != '{') continue;
          auto j = nlohmann::json::parse(l, nullptr, false);
          if (j.is_discarded() || !j.contains("net")) continue;
          const auto seen = names(j);
          seen_names_.insert(seen.begin(), seen.end());
          const bool in = j.value("net", "") == "Joined" && j.value("room", "") == "eu 3" &&
                          std::includes(seen.begin(), seen.end(), bots.begin(), bots.end());
          if (in) met_[i] = true;
          if (met_[i] && !in && faults_.size() < 5) faults_.push_back(kBots[i] + ": " + l);
          status_[i] = std::move(j);
        }
    }
    std::this_thread::sleep_for(busy ? 1ms : 50ms);
  }
}

// ------------------------------------------------------------ the suite

class RelayAbuse : public ::testing::TestWithParam<Case> {};

TEST_P(RelayAbuse, TheBotsKeepPlayingAndTheRelayStaysWithinItsBudgets) {
  const Case& c = GetParam();
  Env env(c);
  ASSERT_GT(env.port, 0) << "the relay did not start";
  ASSERT_TRUE(env.start_bots()) << "the bots never met in eu 3\n" << env.report();
  const auto before = metrics(env.port);
  const long rss_before = memory_kb(env.relay_pid, "VmRSS");
  ASSERT_GT(rss_before, 0);

  c.attack(env);

  // The attacker's connections are closed by now; the bots are alone again.
  EXPECT_TRUE(eventually(10s, [&] { return env.bots_alone(); })) << "the bots are not alone in eu 3\n" << env.report();
  for (const std::string& f : env.faults()) ADD_FAILURE() << "a bot left eu 3 or lost a player: " << f;
  EXPECT_EQ(env.masters(), 1);
  EXPECT_TRUE(env.bots_running()) << env.report();
  EXPECT_EQ(http_get(env.port, "/healthz").first, 200);
  EXPECT_TRUE(env.watch->open()) << "the relay dropped a client that only pinged";
  EXPECT_LT(env.watch->longest(), kStall) << "the relay stalled";
  const long grown = memory_kb(env.relay_pid, "VmHWM") - rss_before;
  EXPECT_LE(grown, kRssGrowthKb) << "the relay's memory grew by " << grown / 1024 << " MB at its peak";
  if (c.refusal) {
    const auto after = metrics(env.port);
    EXPECT_GT(refusals(after, c.refusal), refusals(before, c.refusal)) << "no refusal counted as " << c.refusal;
  }
  env.watch->stop();
}

INSTANTIATE_TEST_SUITE_P(Attacks, RelayAbuse, ::testing::ValuesIn(kCases), relay_test::CaseName());

}  // namespace

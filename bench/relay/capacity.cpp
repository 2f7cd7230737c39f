// Relay capacity: players on one relay core, and on N, at the game's traffic profile.
//
// The relay runs on N I/O threads (1 by default), I/O thread i pinned to the
// i-th of the relay's cores. Players join rooms
// of 12; each sends 10 frames a second, each with a message to every client (a
// timestamp in its arguments), every other one also with its commander's state
// stream (5 stream writes a second). One player per room reads the stamps of
// the others' messages: the latency from send to receipt. The load generator
// runs in the same process on threads of its own, each pinned to another core.
//
// Capacity is the largest player count whose p99 delivery delay stays within
// the flush window (the relay's 2 ms batch interval) + 20 ms with every player
// joined; it is searched by bisection, each probe a fresh relay. A probe whose
// busiest load thread was above 0.9 of its core measured the load generator as
// much as the relay: the search stops there and the figure is refused, with
// the reason (and the count that held so far) in its place.
//
// Layout: the relay's processors and the load generator's are disjoint; each
// thread pins itself (sched_setaffinity) as it starts, and the rest of the
// process keeps to the load generator's. The first output line says the layout.
//
//   bench_relay_capacity [--threads N] [--relay-cpus A,B,...] [--load-cpus A,B,...] [--seconds S]
//                        [--max PLAYERS] [--players N] [--rounds R]
//
// Without --threads it measures 1 thread and then 4, R times alternated (1 by
// default), then the relay's CPU at 1,000 players on 1 and on 4 threads, and
// prints both goal lines: the capacity on one core, and the ratio of 4 cores to
// 1 (min / median / max over the rounds when R > 1). With --threads N it
// measures N alone. Prints a line per probe (players, p50, p99, the relay
// threads' CPU, summed and each one's share of its core, the busiest load
// thread's share, sends a second, frames per write, and the most other work
// any relay / load processor ran beside the bench's threads: above 0.1, other
// processes shared them and the figure says it is noisy). Processor lists
// take ranges: --load-cpus 5-14.
#include "relay/server/beast.h"  // first: see the note there

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "cpus.h"
#include "load.h"
#include "relay/server/server.h"

namespace relay_bench {
namespace {

using namespace arena::net_io;

double thread_cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Load;

// One simulated player on the load generator's io_context.
class Player : public std::enable_shared_from_this<Player> {
 public:
  Player(Load& load, int index);
  void start();
  bool ready = false;
  bool measures = false;

 private:
  void send(Bytes b);
  void write_next();
  void read();
  void tick();

  Load& load_;
  int index_;
  std::string room_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  Bytes last_;
  std::deque<Bytes> out_;
  bool writing_ = false;
  asio::steady_timer timer_;
  int32_t commander_ = -1;
  int sends_ = 0;
  wire::FrameWriter writer_;
  wire::MessageReader reader_{wire::Side::Relay, kBenchReader};
};

// What every load thread shares.
struct Shared {
  uint16_t port = 0;
  Clock::time_point epoch = Clock::now();
  std::atomic<bool> measuring{false};
  std::atomic<int> ready{0};
};

// One load thread's players on its own io_context.
struct Load {
  explicit Load(Shared& s) : port(s.port), epoch(s.epoch), measuring(s.measuring), ready(s.ready) {}
  asio::io_context io{1};
  uint16_t port;
  Clock::time_point epoch;
  std::atomic<bool>& measuring;
  std::atomic<int>& ready;
  uint64_t sends = 0;
  Histogram latency{10, 200'000};
  std::vector<std::shared_ptr<Player>> players;
};

Player::Player(Load& load, int index)
    : load_(load), index_(index), room_("eu " + std::to_string(index / 12)), ws_(load.io), timer_(load.io) {
  measures = index % 12 == 0;
}

void Player::start() {
  auto self = shared_from_this();
  beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), load_.port),
                                             [self](beast::error_code ec) {
                                               if (ec) return;
                                               beast::get_lowest_layer(self->ws_).socket().set_option(
                                                   tcp::no_delay(true));
                                               self->ws_.binary(true);
                                               self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code e) {
                                                 if (e) return;
                                                 self->send(hello());
                                                 self->send(join(self->room_));
                                                 self->read();
                                               });
                                             });
}

void Player::send(Bytes b) {
  out_.push_back(std::move(b));
  if (!writing_) write_next();
}

void Player::write_next() {
  writing_ = true;
  ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    self->writing_ = false;
    self->out_.pop_front();
    if (ec) return;
    if (!self->out_.empty()) self->write_next();
  });
}

void Player::read() {
  ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return;
    const auto* p = static_cast<const uint8_t*>(self->buf_.cdata().data());
    if (self->commander_ < 0 || self->measures) {
      self->last_.assign(p, p + self->buf_.size());
      if (self->commander_ < 0) {
        // Waiting for the id block: then create the commander and start sending.
        if (self->reader_.read(self->last_) == wire::Refusal::None)
          for (const wire::Item& item : self->reader_.items()) {
            wire::events::IdBlock block;
            if (item.kind == static_cast<uint8_t>(wire::ServerEvent::IdBlock) && !wire::events::read(item.body, &block))
              self->commander_ = block.first;
          }
        if (self->commander_ >= 0) {
          self->send(create_commander(self->commander_));
          self->ready = true;
          ++self->load_.ready;
          // Players start at spread-out phases of the 100 ms period.
          self->timer_.expires_after(std::chrono::microseconds((self->index_ * 7919) % 100'000));
          self->timer_.async_wait([self](beast::error_code e) {
            if (!e) self->tick();
          });
        }
      } else if (self->load_.measuring) {
        const uint32_t now = stamp_now(self->load_.epoch);
        for_each_stamp(self->reader_, self->last_,
                       [&](uint32_t stamp) { self->load_.latency.add(static_cast<double>(now - stamp)); });
      }
    }
    self->buf_.consume(self->buf_.size());
    self->read();
  });
}

void Player::tick() {
  ++sends_;
  if (load_.measuring) ++load_.sends;
  send(traffic(writer_, commander_, stamp_now(load_.epoch), sends_ % 2 == 0, wire::SendTarget::All));
  timer_.expires_at(timer_.expiry() + std::chrono::milliseconds(100));
  timer_.async_wait([self = shared_from_this()](beast::error_code e) {
    if (!e) self->tick();
  });
}

// The relay's hold of what a message produces for the other players (its batch
// interval), which becomes the flush window once a recipient's frames are
// gathered into one; the delay allowed is this and 20 ms.
constexpr double kFlushWindowMs = 2;
constexpr double kAllowedP99Ms = kFlushWindowMs + 20;
// A load thread busier than this may be what delays the deliveries.
constexpr double kLoadSaturated = 0.9;
// Other processes' share of a bench processor above this makes a figure noisy.
constexpr double kNoisy = 0.1;

struct Options {
  int threads = 0;  // 0: 1 and then 4, compared
  Cpus relay_cpus{1, 2, 3, 4};
  Cpus load_cpus{5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  int rounds = 1;
  double seconds = 3.0;  // measured per probe, after 2 s to settle
  int max_players = 12'000;
  int only = 0;  // players of the one probe to run (0: search)
};

struct Probe {
  bool joined = false;
  double p50_ms = 0, p99_ms = 0, sends_per_s = 0;
  double relay_cpu = 0;      // all relay threads, in cores
  double relay_busiest = 0;  // the busiest relay thread's share of its core
  double load_busiest = 0;   // the busiest load thread's share of its core (near 1: the generator limits)
  std::string relay_shares;  // each relay thread's share of its core, thread 0 (the core's) first
  // The most any of the relay's (the load generator's) processors ran besides
  // their threads, as a share of it: other processes there make the figure noisy.
  double others_on_relay = 0, others_on_load = 0;
  double frames_per_write = 0;  // frames the relay sent per WebSocket message it wrote, whole run
  uint64_t samples = 0;
  bool ok() const { return joined && samples > 0 && p99_ms <= kAllowedP99Ms; }
  bool saturated() const { return load_busiest > kLoadSaturated; }
};

Probe measure(const Options& opt, int threads, int players) {
  arena::relay::Config cfg;
  cfg.threads = threads;
  cfg.limits.max_rooms_per_lobby = 100'000;
  // Every simulated player connects from 127.0.0.1.
  cfg.limits.max_rooms_per_address = 100'000;
  cfg.limits.max_connections_per_address = 1'000'000;
  cfg.limits.max_address_state_bytes = 1u << 30;
  arena::relay::Server relay(cfg, game_rules());
  auto port = relay.listen("127.0.0.1", 0, nullptr);
  Probe r;
  if (!port) return r;
  const auto n = static_cast<size_t>(threads);
  std::vector<std::atomic<clockid_t>> relay_clocks(n);
  std::atomic<size_t> relay_started{0};
  std::thread relay_thread([&] {
    relay.run([&](size_t i) {
      clockid_t c;
      pthread_getcpuclockid(pthread_self(), &c);
      pthread_setname_np(pthread_self(), ("relay" + std::to_string(i)).c_str());
      pin_thread({opt.relay_cpus[i % opt.relay_cpus.size()]});
      relay_clocks[i] = c;
      ++relay_started;
    });
  });
  while (relay_started < n) std::this_thread::yield();

  Shared shared;
  shared.port = *port;
  std::vector<std::unique_ptr<Load>> loads;
  for (size_t t = 0; t < opt.load_cpus.size(); ++t) loads.push_back(std::make_unique<Load>(shared));
  for (int i = 0; i < players; ++i) {
    // A room's players share a thread, so the ones that measure see the others' messages unhurried.
    Load& l = *loads[static_cast<size_t>(i / 12) % loads.size()];
    l.players.push_back(std::make_shared<Player>(l, i));
    l.players.back()->start();
  }
  std::vector<std::thread> load_threads;
  std::vector<std::atomic<clockid_t>> load_clocks(loads.size());
  std::atomic<size_t> load_started{0};
  for (size_t t = 0; t < loads.size(); ++t)
    load_threads.emplace_back([&, t] {
      pthread_setname_np(pthread_self(), "loadgen");
      pin_thread({opt.load_cpus[t]});
      clockid_t c;
      pthread_getcpuclockid(pthread_self(), &c);
      load_clocks[t] = c;
      ++load_started;
      loads[t]->io.run();
    });
  while (load_started < loads.size()) std::this_thread::yield();
  auto cpu_of = [](std::vector<std::atomic<clockid_t>>& clocks) {
    std::vector<double> v;
    for (auto& c : clocks) v.push_back(thread_cpu_seconds(c));
    return v;
  };

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (shared.ready < players && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r.joined = shared.ready >= players;
  double wall = 1;
  if (r.joined) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    const auto relay0 = cpu_of(relay_clocks), load0 = cpu_of(load_clocks);
    const auto busy0 = cpu_busy_seconds();
    const auto t0 = Clock::now();
    shared.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
    shared.measuring = false;
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto relay1 = cpu_of(relay_clocks), load1 = cpu_of(load_clocks);
    const auto busy1 = cpu_busy_seconds();
    // Each processor's busy share less what its bench threads ran there.
    std::vector<double> others(busy1.size(), 0);
    for (size_t c = 0; c < busy1.size() && c < busy0.size(); ++c) others[c] = (busy1[c] - busy0[c]) / wall;
    auto take = [&](int cpu, double share) {
      if (static_cast<size_t>(cpu) < others.size()) others[static_cast<size_t>(cpu)] -= share;
    };
    for (size_t i = 0; i < relay1.size(); ++i)
      take(opt.relay_cpus[i % opt.relay_cpus.size()], (relay1[i] - relay0[i]) / wall);
    for (size_t i = 0; i < load1.size(); ++i) take(opt.load_cpus[i], (load1[i] - load0[i]) / wall);
    for (size_t i = 0; i < std::min(n, opt.relay_cpus.size()); ++i)
      if (static_cast<size_t>(opt.relay_cpus[i]) < others.size())
        r.others_on_relay = std::max(r.others_on_relay, others[static_cast<size_t>(opt.relay_cpus[i])]);
    for (int c : opt.load_cpus)
      if (static_cast<size_t>(c) < others.size())
        r.others_on_load = std::max(r.others_on_load, others[static_cast<size_t>(c)]);
    for (size_t i = 0; i < relay1.size(); ++i) {
      r.relay_cpu += (relay1[i] - relay0[i]) / wall;
      r.relay_busiest = std::max(r.relay_busiest, (relay1[i] - relay0[i]) / wall);
      char share[16];
      std::snprintf(share, sizeof share, "%s%.2f", i == 0 ? "" : ",", (relay1[i] - relay0[i]) / wall);
      r.relay_shares += share;
    }
    for (size_t i = 0; i < load1.size(); ++i) r.load_busiest = std::max(r.load_busiest, (load1[i] - load0[i]) / wall);
  }
  for (auto& l : loads) asio::post(l->io, [io = &l->io] { io->stop(); });
  for (auto& t : load_threads) t.join();
  Histogram all{10, 200'000};
  uint64_t sends = 0;
  for (auto& l : loads) {
    all.merge(l->latency);
    sends += l->sends;
  }
  r.p50_ms = all.percentile(0.50) / 1000.0;
  r.p99_ms = all.percentile(0.99) / 1000.0;
  r.samples = all.count();
  r.sends_per_s = static_cast<double>(sends) / wall;
  // The players' sockets close first, so that the relay sees them go instead of
  // waiting out its stop deadline for close handshakes nobody answers.
  loads.clear();
  relay.stop();
  relay_thread.join();
  const std::string m = relay.metrics_text();
  auto metric = [&](const std::string& name) {
    const auto at = m.find("\n" + name + " ");
    return at == std::string::npos ? 0.0 : std::atof(m.c_str() + at + name.size() + 2);
  };
  const double writes = metric("relay_messages_out_total");
  r.frames_per_write = writes > 0 ? metric("relay_frames_out_total") / writes : 0;
  return r;
}

// A capacity figure, or why there is none.
struct Capacity {
  int players = 0;       // the largest count that held
  bool refused = false;  // the load generator saturated before the search ended
  double load_busiest = 0;
  int saturated_at = 0;                            // players of the probe that saturated it
  double others_on_relay = 0, others_on_load = 0;  // the most of any probe (see Probe)
  std::string text() const {
    char t[240];
    if (!refused)
      std::snprintf(t, sizeof t, "%d players", players);
    else
      std::snprintf(t, sizeof t,
                    "refused: load generator saturated: busiest thread %.2f > %.1f at %d players (%d held)",
                    load_busiest, kLoadSaturated, saturated_at, players);
    std::string s = t;
    if (others_on_relay > kNoisy || others_on_load > kNoisy) {
      std::snprintf(t, sizeof t, ", noisy: other work on the relay's / load's cpus up to %.2f / %.2f", others_on_relay,
                    others_on_load);
      s += t;
    }
    return s;
  }
};

}  // namespace
}  // namespace relay_bench

int main(int argc, char** argv) {
  using namespace relay_bench;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  // The relay logs a line per connection as each probe stops: warnings only, or they bury the results.
  spdlog::set_level(spdlog::level::warn);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--threads" && has_value)
      opt.threads = std::atoi(argv[++i]);
    else if ((a == "--relay-cpus" || a == "--relay-cpu") && has_value)
      opt.relay_cpus = existing(parse_cpus(argv[++i]));
    else if (a == "--rounds" && has_value)
      opt.rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--load-cpus" && has_value)
      opt.load_cpus = existing(parse_cpus(argv[++i]));
    else if (a == "--seconds" && has_value)
      opt.seconds = std::atof(argv[++i]);
    else if (a == "--max" && has_value)
      opt.max_players = std::atoi(argv[++i]);
    else if (a == "--players" && has_value)
      opt.only = std::atoi(argv[++i]);
    else if (a.rfind("--benchmark", 0) == 0)
      continue;  // ./dev bench hands Google Benchmark flags to every suite
    else {
      std::fprintf(stderr,
                   "usage: %s [--threads N] [--relay-cpus A,B,...] [--load-cpus A,B,...] [--seconds S] [--max PLAYERS] "
                   "[--players N] [--rounds R]\n",
                   argv[0]);
      return 2;
    }
  }
  if (opt.threads < 0 || opt.threads > arena::relay::kMaxThreads) {
    std::fprintf(stderr, "--threads must be from 1 to %d\n", arena::relay::kMaxThreads);
    return 2;
  }
  // Processors the machine does not have are left out; the load keeps off the relay's.
  const int online = online_cpus();
  opt.relay_cpus = existing(opt.relay_cpus);
  opt.load_cpus = existing(opt.load_cpus);
  if (opt.relay_cpus.empty()) opt.relay_cpus = {0};
  const int most_threads = opt.threads == 0 ? 4 : opt.threads;
  if (static_cast<int>(opt.relay_cpus.size()) > most_threads) opt.relay_cpus.resize(static_cast<size_t>(most_threads));
  std::erase_if(opt.load_cpus, [&](int c) {
    return std::find(opt.relay_cpus.begin(), opt.relay_cpus.end(), c) != opt.relay_cpus.end();
  });
  if (opt.load_cpus.empty()) opt.load_cpus = {opt.relay_cpus[0] == 0 && online > 1 ? 1 : 0};
  // This thread, and any thread the relay or Beast starts without pinning itself, stays off the relay's processors.
  pin_thread(opt.load_cpus);
  // The fd limit bounds the players: two sockets each in this one process.
  opt.max_players = std::min<int>(opt.max_players, static_cast<int>((lim.rlim_cur - 64) / 2));
  auto list = [](const Cpus& cpus, size_t n) {
    return cpu_list(Cpus(cpus.begin(), cpus.begin() + static_cast<long>(std::min(n, cpus.size()))));
  };
  std::printf(
      "relay on cpus %s (I/O thread i on the i-th; fewer cpus than threads: they share), load generator on cpus %s (a thread "
      "on each), %.1f s measured per probe; a probe holds when p99 <= %.0f ms (flush window %.0f + 20), a load thread above %.1f "
      "refuses the figure\n",
      list(opt.relay_cpus, opt.relay_cpus.size()).c_str(), list(opt.load_cpus, opt.load_cpus.size()).c_str(),
      opt.seconds, kAllowedP99Ms, kFlushWindowMs, kLoadSaturated);

  auto probe = [&](int threads, int players) {
    const Probe p = measure(opt, threads, players);
    std::printf(
        "  threads=%d players=%-6d p50_ms=%-7.2f p99_ms=%-7.2f relay_cpu=%-5.2f relay_threads=%s busiest_load=%-4.2f "
        "sends_per_s=%-8.0f frames_per_write=%-5.2f others_on_cpus=%.2f/%.2f %s\n",
        threads, players, p.p50_ms, p.p99_ms, p.relay_cpu, p.relay_shares.c_str(), p.load_busiest, p.sends_per_s,
        p.frames_per_write, p.others_on_relay, p.others_on_load,
        !p.joined       ? "not all joined"
        : p.saturated() ? "load generator saturated"
        : p.ok()        ? "ok"
                        : "over");
    std::fflush(stdout);
    return p;
  };
  // Bisection in rooms of 12 between a count that holds and one that does not,
  // starting the doubling from `from_rooms` (a count expected to hold); a probe
  // that saturated the load generator ends the search without a figure.
  auto capacity = [&](int threads, int from_rooms) {
    std::printf("relay on %d thread%s, cpus %s\n", threads, threads == 1 ? "" : "s",
                list(opt.relay_cpus, static_cast<size_t>(threads)).c_str());
    Capacity c;
    int good = 0, bad = opt.max_players / 12 + 1;
    // True when `rooms` held; a saturated probe marks the figure refused.
    auto holds = [&](int rooms) {
      const Probe p = probe(threads, rooms * 12);
      c.others_on_relay = std::max(c.others_on_relay, p.others_on_relay);
      c.others_on_load = std::max(c.others_on_load, p.others_on_load);
      if (p.saturated() && !c.refused) {
        c.refused = true;
        c.load_busiest = p.load_busiest;
        c.saturated_at = rooms * 12;
      }
      return p.ok();
    };
    for (int rooms = std::min(from_rooms, bad - 1); rooms < bad && !c.refused; rooms *= 2) {
      if (!holds(rooms)) {
        bad = rooms;
        break;
      }
      good = rooms;
    }
    while (!c.refused && bad - good > std::max(1, good / 16)) {
      const int mid = (good + bad) / 2;
      if (holds(mid))
        good = mid;
      else
        bad = mid;
    }
    if (good * 12 >= opt.max_players - 12) std::printf("  (at the descriptor limit: %d players)\n", opt.max_players);
    c.players = good * 12;
    return c;
  };
  if (opt.only > 0) {
    const Probe p = probe(std::max(1, opt.threads), opt.only);
    return p.ok() && !p.saturated() ? 0 : 1;
  }
  if (opt.threads > 0) {
    std::printf("relay capacity, %d core%s = %s\n", opt.threads, opt.threads == 1 ? "" : "s",
                capacity(opt.threads, 50).text().c_str());
    return 0;
  }
  std::vector<Capacity> ones, fours;
  for (int round = 0; round < opt.rounds; ++round) {
    ones.push_back(capacity(1, 50));
    fours.push_back(capacity(4, std::max(50, ones.back().players / 12)));
    std::printf("round %d: 1 core = %s, 4 cores = %s\n", round + 1, ones.back().text().c_str(),
                fours.back().text().c_str());
  }
  // The relay's own cost of spreading over threads, at a load either layout holds.
  constexpr int kCpuPlayers = 1000;
  const Probe cpu1 = probe(1, kCpuPlayers), cpu4 = probe(4, kCpuPlayers);
  // Median of the rounds with a figure, or the first refusal when none has one.
  std::vector<double> one_figures, ratios;
  for (size_t i = 0; i < ones.size(); ++i) {
    if (!ones[i].refused) one_figures.push_back(ones[i].players);
    if (!ones[i].refused && !fours[i].refused && ones[i].players > 0)
      ratios.push_back(static_cast<double>(fours[i].players) / ones[i].players);
  }
  auto summary = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
  };
  // Every round was refused when there is no figure: the first refusal says why.
  auto refusal = [&](bool four_too) {
    for (size_t i = 0; i < ones.size(); ++i) {
      if (ones[i].refused) return ones[i].text();
      if (four_too && fours[i].refused) return fours[i].text();
    }
    return std::string("no figure: one core held no load");
  };
  auto rounds_note = [&](size_t with_figure) {
    if (with_figure == static_cast<size_t>(opt.rounds)) return std::string();
    return ", median of the " + std::to_string(with_figure) + " of " + std::to_string(opt.rounds) +
           " rounds with a figure";
  };
  if (opt.rounds > 1 && !one_figures.empty() && !ratios.empty()) {
    const auto o = summary(one_figures), r = summary(ratios);
    std::printf("over %d rounds: 1 core min/median/max = %.0f/%.0f/%.0f players, 4 cores / 1 core = %.2f/%.2f/%.2f\n",
                opt.rounds, o[0], o[1], o[2], r[0], r[1], r[2]);
  }
  auto cpu_text = [](const Probe& p) {
    char t[64];
    std::snprintf(t, sizeof t, p.joined ? (p.saturated() ? "%.2f (load generator saturated)" : "%.2f") : "n/a",
                  p.relay_cpu);
    return std::string(t);
  };
  std::printf("relay CPU at %d players = %s cores on 1 thread, %s cores on 4 threads\n", kCpuPlayers,
              cpu_text(cpu1).c_str(), cpu_text(cpu4).c_str());
  if (one_figures.empty())
    std::printf("relay capacity, 1 core = %s (goal: at least 5000)\n", refusal(false).c_str());
  else
    std::printf("relay capacity, 1 core = %.0f players%s (goal: at least 5000)\n", summary(one_figures)[1],
                rounds_note(one_figures.size()).c_str());
  if (ratios.empty())
    std::printf("relay capacity, 4 cores / 1 core = %s (goal: at least 3.5)\n", refusal(true).c_str());
  else
    std::printf("relay capacity, 4 cores / 1 core = %.2f%s (goal: at least 3.5)\n", summary(ratios)[1],
                rounds_note(ratios.size()).c_str());
  return 0;
}

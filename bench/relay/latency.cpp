// Delivery latency through the relay in a room of 12 players, against a bare
// Beast WebSocket echo (bare_echo, a process of its own). Each iteration times:
//   echo:  one round trip client -> bare echo -> client, the relay's frame as payload;
//   relay: one player's message to all (SendTarget::All) -> relay -> each of the
//          other 11 players: the delay of every delivery, from send to receipt.
// An echo round trip starts only once the previous message has reached all 11,
// so the echo never shares its core with the relay's fan-out.
//
// Layout: the relay's I/O threads and the echo process on one processor (the
// bench pins the relay's threads with sched_setaffinity as they start, and the
// echo by its pid before it is connected to); the bench's players on others.
//
//   bench_relay_latency [--relay-cpu N] [--client-cpus A,B,...] [--echo PATH] [--flush-ms MS]
//                       [Google Benchmark flags]
//
// By default the relay is on the machine's last processor and the players on
// the two before it (--relay-cpus and --load-cpus are the same flags, as
// bench_relay_capacity names them). The relay holds what a message produces for
// the other players for its flush window (--flush-ms, the relay's default when
// not given) so that a connection gets one write for several senders' frames:
// that hold is what the latency goal allows, p99 <= window + 1.25 x the bare
// echo's p99. The window the relay reports is the one printed and counted. Each
// connection's windows end at a phase of its own, so one send's deliveries wait
// from nothing to a whole window and a round lasts up to a window: with a long
// window the bench times fewer rounds (as many as 2 ms rounds would fill the same
// time) and several echo round trips after each.
// Counters: p50 and p99 of both in microseconds, (relay p99 - window) / echo
// p99, and how busy the relay's processor was while timed (the relay and the
// echo take about a tenth of it: well above, other processes ran there too).
//
// BM_MessageLatencyUnderHttpFlood measures the same while another address
// (127.0.0.2) floods the relay's web server with GET / on a connection each, as
// fast as the relay answers: what one address's script costs the players on the
// others. The flood's threads run on the processors left over.
#include "ws_client.h"  // first: brings in Beast

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "cpus.h"
#include "relay/server/server.h"

namespace relay_bench {
namespace {

using namespace arena::net_io;

constexpr int kPlayers = 12;
constexpr int kWarmUp = 200;  // untimed sends first: connections and caches settle

struct Layout {
  Cpus relay{};    // the relay's threads and the echo
  Cpus clients{};  // the bench's players
  Cpus flood{};    // the HTTP flood's threads
  std::string echo = ECHO_BIN;
};
Layout g_layout;

// The relay's flush window: as asked (--flush-ms), and as the relay reports it once started.
arena::relay::Millis g_flush_ms = arena::relay::Config{}.flush_ms;
double g_window_us = 0;

// Rounds to time for a suite that times `nominal` with a 2 ms window, so that a longer window
// takes about as long; and the echo round trips after each round, so that the echo's p99 still
// rests on about `nominal` samples.
int rounds_for(int nominal) {
  const auto ms = std::max<int64_t>(2, g_flush_ms.count());
  return static_cast<int>(std::max<int64_t>(100, nominal * 2 / ms));
}
int echoes_per_round(int nominal) { return std::clamp(nominal / rounds_for(nominal), 1, 16); }

struct Figures {
  double relay_p50 = 0, relay_p99 = 0, echo_p50 = 0, echo_p99 = 0;  // microseconds
  double relay_cpu_busy = 0;                                        // share of the relay's processor
  double window_us = 0;                                             // the relay's flush window
};
Figures g_figures;  // of BM_MessageLatency, for the goal line

// One send to all through the server, far above a game client's 10 frames a
// second. The receiving players never send: the idle timeout outlasts the run.
arena::relay::Config latency_config() {
  arena::relay::Config cfg;
  cfg.flush_ms = g_flush_ms;
  cfg.limits.idle_timeout = std::chrono::hours(1);
  cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e9;
  cfg.limits.ops_per_second = cfg.limits.op_burst = 1e9;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e12;
  return cfg;
}

// Receives on `players` and counts every stamped message each gets, keeping the
// delay of each delivery; ends when the relay closes their connections.
class Receivers {
 public:
  Receivers(std::vector<std::unique_ptr<Client>>& players, Clock::time_point epoch) : epoch_(epoch) {
    for (auto& p : players) threads_.emplace_back([this, c = p.get()] { receive(*c); });
  }
  ~Receivers() { join(); }
  // Waits for the threads, which end with their connections.
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Waits until `count` deliveries have arrived in all; false after 10 s without.
  bool wait_for(uint64_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= count; });
  }
  void set_timing(bool on) {
    const std::lock_guard lock(mutex_);
    timing_ = on;
  }
  const Histogram& delays() const { return delays_; }  // after join()

 private:
  void receive(Client& c) {
    wire::MessageReader reader(wire::Side::Relay, kBenchReader);
    for (;;) {
      const Bytes& m = c.read();
      if (m.empty()) return;
      const uint32_t now = stamp_now(epoch_);
      int stamps = 0;
      uint32_t delay = 0;
      for_each_stamp(reader, m, [&](uint32_t stamp) {
        ++stamps;
        delay = now - stamp;
      });
      if (stamps == 0) continue;
      const std::lock_guard lock(mutex_);
      if (timing_) delays_.add(static_cast<double>(delay));
      delivered_ += static_cast<uint64_t>(stamps);
      arrived_.notify_one();
    }
  }

  Clock::time_point epoch_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t delivered_ = 0;
  bool timing_ = false;
  Histogram delays_{1, 100'000};  // 1 us buckets up to 100 ms
  std::vector<std::thread> threads_;
};

// Sends and deliveries of the relay and round trips of the echo (see the top),
// into the counters; false when something failed (the benchmark is then skipped
// with the reason). `on_listening` runs before the players connect, `on_timed` as
// the last message is delivered.
bool measure(benchmark::State& state, const arena::relay::Config& cfg, int echoes,
             const std::function<void(uint16_t)>& on_listening = {}, const std::function<void()>& on_timed = {}) {
  const EchoProcess echo(g_layout.echo, g_layout.relay);
  if (!echo.port()) {
    state.SkipWithError(echo.error().c_str());
    return false;
  }
  arena::relay::Server relay(cfg, game_rules());
  const double window_us = std::chrono::duration<double, std::micro>(relay.flush_window()).count();
  g_window_us = window_us;
  std::string error;
  const auto relay_port = relay.listen("127.0.0.1", 0, &error);
  if (!relay_port) {
    state.SkipWithError(error.c_str());
    return false;
  }
  std::atomic<bool> relay_pinned{true};
  std::thread relay_thread([&] {
    relay.run([&](size_t) {
      if (!pin_thread(g_layout.relay)) relay_pinned = false;
    });
  });
  if (on_listening) on_listening(*relay_port);

  std::vector<std::unique_ptr<Client>> others;
  Client sender(*relay_port), echo_client(*echo.port());
  for (int i = 1; i < kPlayers; ++i) others.push_back(std::make_unique<Client>(*relay_port));
  bool joined = true;
  auto enter = [&](Client& c) {
    c.send(hello());
    joined = joined && read_until(c, wire::ServerEvent::RoomList);
    c.send(join("eu 1"));
    joined = joined && read_until(c, wire::ServerEvent::IdBlock);
  };
  enter(sender);
  for (auto& c : others) enter(*c);
  const int32_t commander = 1;  // first id of the first player's block
  sender.send(create_commander(commander));
  for (auto& c : others) joined = joined && read_until(*c, wire::ServerEvent::Created);

  bool failed = !joined || !relay_pinned;
  if (failed) state.SkipWithError(joined ? "cannot pin the relay's threads" : "the players could not join a room");
  const auto epoch = Clock::now();
  Histogram echo_h(1, 100'000);
  Receivers receivers(others, epoch);
  wire::FrameWriter w;
  const auto deliveries = static_cast<uint64_t>(others.size());
  uint64_t sent = 0;
  // One message to all and its deliveries, then `echoes` echo round trips (timed into `h`).
  auto round = [&](Histogram* h) {
    const Bytes frame = traffic(w, commander, stamp_now(epoch), false, wire::SendTarget::All);
    sender.send(frame);
    if (!receivers.wait_for(++sent * deliveries)) return false;
    for (int i = 0; i < echoes; ++i) {
      const auto t0 = Clock::now();
      echo_client.send(frame);
      if (echo_client.read().empty()) return false;
      if (h) h->add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return true;
  };
  for (int i = 0; i < kWarmUp && !failed; ++i) failed = !round(nullptr);
  receivers.set_timing(true);
  const auto busy0 = cpu_busy_seconds();
  const auto timed0 = Clock::now();
  for (auto _ : state) {
    if (failed) break;
    if (!round(&echo_h)) {
      state.SkipWithError("a message was not delivered to every player, or the echo went away");
      failed = true;
    }
  }
  receivers.set_timing(false);
  const auto busy1 = cpu_busy_seconds();
  const auto cpu = static_cast<size_t>(g_layout.relay[0]);
  if (cpu < busy0.size() && cpu < busy1.size())
    state.counters["relay_cpu_busy"] = (busy1[cpu] - busy0[cpu]) /
                                       std::chrono::duration<double>(Clock::now() - timed0).count();
  if (on_timed) on_timed();
  relay.stop();  // closes the players' connections, which ends the receivers
  receivers.join();
  relay_thread.join();
  const Histogram& relay_h = receivers.delays();
  state.counters["echo_p50_us"] = echo_h.percentile(0.50);
  state.counters["echo_p99_us"] = echo_h.percentile(0.99);
  state.counters["relay_p50_us"] = relay_h.percentile(0.50);
  state.counters["relay_p99_us"] = relay_h.percentile(0.99);
  state.counters["flush_window_us"] = window_us;
  state.counters["beyond_window_p99_ratio"] = (relay_h.percentile(0.99) - window_us) / echo_h.percentile(0.99);
  return !failed;
}

constexpr int kLatencyRounds = 10000, kFloodRounds = 3000;  // with a 2 ms window

void BM_MessageLatency(benchmark::State& state) {
  if (!measure(state, latency_config(), echoes_per_round(kLatencyRounds))) return;
  g_figures = {state.counters["relay_p50_us"], state.counters["relay_p99_us"],   state.counters["echo_p50_us"],
               state.counters["echo_p99_us"],  state.counters["relay_cpu_busy"], state.counters["flush_window_us"]};
}

// A web folder of one page for the flood, removed with it.
class PageFolder {
 public:
  PageFolder() {
    char name[] = "/tmp/arena-bench-web-XXXXXX";
    if (::mkdtemp(name)) dir_ = name;
    std::ofstream(dir_ / "index.html") << std::string(4096, 'x');
  }
  ~PageFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

// Arguments: the flood's threads (0: no flood, the baseline beside it), and
// whether the relay holds each address to its HTTP request rate (the default
// limits) or serves whatever comes (the rate set far above any flood).
void BM_MessageLatencyUnderHttpFlood(benchmark::State& state) {
  // The flood beyond the connection limit logs a refusal line per accept (50 a second).
  const auto level = spdlog::default_logger()->level();
  spdlog::set_level(spdlog::level::err);
  PageFolder page;
  auto cfg = latency_config();
  cfg.web = page.path();
  if (state.range(1) == 0) cfg.limits.http_requests_per_second = cfg.limits.http_request_burst = 1e9;
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<HttpFlood> flood;
  auto start = Clock::now();
  measure(
      state, cfg, echoes_per_round(kFloodRounds),
      [&](uint16_t port) {
        start = Clock::now();
        if (threads > 0) flood = std::make_unique<HttpFlood>(port, threads, "127.0.0.2", "/", g_layout.flood);
      },
      [&] {
        if (!flood) return;
        flood->stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["flood_ok_per_s"] = static_cast<double>(flood->ok) / seconds;
        state.counters["flood_429_per_s"] = static_cast<double>(flood->refused) / seconds;
        state.counters["flood_other_per_s"] = static_cast<double>(flood->other) / seconds;
      });
  spdlog::set_level(level);
}

// Registered once the flags have set the window, which sets the rounds.
void register_benchmarks() {
  benchmark::RegisterBenchmark("BM_MessageLatency", BM_MessageLatency)
      ->Iterations(rounds_for(kLatencyRounds))
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_MessageLatencyUnderHttpFlood", BM_MessageLatencyUnderHttpFlood)
      ->ArgNames({"flood_threads", "rate_limit"})
      ->Args({0, 1})
      ->Args({4, 0})
      ->Args({4, 1})
      ->Args({128, 0})
      ->Args({128, 1})
      ->Iterations(rounds_for(kFloodRounds))
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

// Takes the bench's own flags out of argv (the rest are Google Benchmark's) and
// lays the processors out; false with a message on a bad flag.
bool read_layout(int& argc, char** argv) {
  const int online = online_cpus();
  // The machine's last processor for the relay, the two before it for the players.
  g_layout.relay = {online - 1};
  g_layout.clients = existing({online - 2, online - 3});
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if ((a == "--relay-cpu" || a == "--relay-cpus") && has_value)
      g_layout.relay = existing(parse_cpus(argv[++i]));
    else if ((a == "--client-cpus" || a == "--load-cpus") && has_value)
      g_layout.clients = existing(parse_cpus(argv[++i]));
    else if (a == "--flush-ms" && has_value)
      g_flush_ms = arena::relay::Millis(std::atoi(argv[++i]));
    else if (a == "--echo" && has_value)
      g_layout.echo = argv[++i];
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (std::string why; !arena::relay::check_flush_ms(g_flush_ms.count(), &why)) {
    std::fprintf(stderr, "--flush-ms: %s\n", why.c_str());
    return false;
  }
  if (g_layout.relay.size() != 1) {
    std::fprintf(stderr, "--relay-cpu takes one processor this machine has (0 to %d)\n", online - 1);
    return false;
  }
  std::erase(g_layout.clients, g_layout.relay[0]);
  if (g_layout.clients.empty()) g_layout.clients = {g_layout.relay[0] == 0 ? std::min(1, online - 1) : 0};
  for (int c = 0; c < online; ++c)
    if (c != g_layout.relay[0] &&
        std::find(g_layout.clients.begin(), g_layout.clients.end(), c) == g_layout.clients.end())
      g_layout.flood.push_back(c);
  if (g_layout.flood.empty()) g_layout.flood = g_layout.clients;
  return true;
}

}  // namespace
}  // namespace relay_bench

int main(int argc, char** argv) {
  using namespace relay_bench;
  if (!read_layout(argc, argv)) return 2;
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // This thread and those it starts (the players) keep to the players' processors;
  // the relay's threads and the echo pin themselves to theirs.
  if (!pin_thread(g_layout.clients))
    std::fprintf(stderr, "cannot pin the players to cpus %s\n", cpu_list(g_layout.clients).c_str());
  std::printf(
      "relay and bare echo on cpu %s, players on cpus %s, HTTP flood on cpus %s; %d players in the room, "
      "flush window %lld ms asked (--flush-ms), %d rounds timed with %d echo round trips each\n",
      cpu_list(g_layout.relay).c_str(), cpu_list(g_layout.clients).c_str(), cpu_list(g_layout.flood).c_str(), kPlayers,
      static_cast<long long>(g_flush_ms.count()), rounds_for(kLatencyRounds), echoes_per_round(kLatencyRounds));
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = g_figures;
  if (f.echo_p99 > 0) {
    std::printf("relay p50 at %d players = %.0f us, bare echo p50 = %.1f us; the relay's cpu was %.2f busy%s\n",
                kPlayers, f.relay_p50, f.echo_p50, f.relay_cpu_busy,
                f.relay_cpu_busy > 0.25 ? " (noisy: other processes ran there)" : "");
    std::printf(
        "relay p99 at %d players = %.0f us = flush window %.0f %c %.2f x bare echo p99 %.1f us "
        "(goal: at most %.0f + 1.25 x %.1f = %.0f us)\n",
        kPlayers, f.relay_p99, f.window_us, f.relay_p99 < f.window_us ? '-' : '+',
        std::abs(f.relay_p99 - f.window_us) / f.echo_p99, f.echo_p99, f.window_us, f.echo_p99,
        f.window_us + 1.25 * f.echo_p99);
  } else {
    std::printf("relay p99 at %d players = n/a (goal: at most flush window %.0f us + 1.25 x bare echo p99)\n", kPlayers,
                g_window_us);
  }
  return 0;
}

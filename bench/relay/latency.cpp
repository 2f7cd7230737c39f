// Message latency through the relay beside a bare Beast WebSocket echo on the
// same machine. Each iteration makes one round trip of each, interleaved so
// that both see the same load:
//   echo:  client -> echo server -> client, the relay's frame as payload;
//   relay: client -> relay (a message to all via the server, in a room of two)
//          -> the same client, while the other player receives its copy.
// Counters: p50 and p99 of both in microseconds, and p99 relay / p99 echo.
//
// BM_MessageLatencyUnderHttpFlood makes the same relay round trips while another
// address (127.0.0.2) floods the relay's web server with GET / on a connection
// each, as fast as the relay answers: what one address's script costs the
// players on the others.
#include "ws_client.h"  // first: brings in Beast

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "relay/server/server.h"

namespace relay_bench {
namespace {

using namespace arena::net_io;

// The reference: the fastest plain Beast WebSocket echo there is, a blocking
// one: a thread per connection, TCP_NODELAY, binary frames, one reused buffer.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // One connection is served: the bench's own client.
    thread_ = std::thread([this] {
      beast::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      s.set_option(tcp::no_delay(true), ec);
      websocket::stream<tcp::socket> ws(std::move(s));
      ws.binary(true);
      ws.accept(ec);
      if (ec) return;
      beast::flat_buffer buf;
      for (;;) {
        ws.read(buf, ec);
        if (ec) return;
        ws.write(buf.cdata(), ec);
        if (ec) return;
        buf.consume(buf.size());
      }
    });
  }
  ~EchoServer() { thread_.join(); }
  uint16_t port() const { return port_; }

 private:
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

double g_p99_ratio = 0;  // of the last run, for the goal line

// One client sends back to back here, far above a game client's 10 frames a second.
arena::relay::Config latency_config() {
  arena::relay::Config cfg;
  cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e9;
  cfg.limits.ops_per_second = cfg.limits.op_burst = 1e9;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e12;
  return cfg;
}

// Round trips of the echo and of the relay (see the top), into the counters;
// false when the relay closed the connection. `on_listening` runs before the
// players connect, `on_timed` as the last round trip is made.
bool measure(benchmark::State& state, const arena::relay::Config& cfg, const std::function<void(uint16_t)>& on_listening = {},
             const std::function<void()>& on_timed = {}) {
  EchoServer echo;
  arena::relay::Server relay(cfg, game_rules());
  const uint16_t relay_port = *relay.listen("127.0.0.1", 0, nullptr);
  std::thread relay_thread([&] { relay.run(); });
  if (on_listening) on_listening(relay_port);

  Client sender(relay_port), other(relay_port), echo_client(echo.port());
  for (Client* c : {&sender, &other}) {
    c->send(hello());
    read_until(*c, wire::ServerEvent::RoomList);
    c->send(join("eu 1"));
    read_until(*c, wire::ServerEvent::IdBlock);
  }
  const int32_t commander = 1;  // first id of the first player's block
  sender.send(create_commander(commander));
  read_until(other, wire::ServerEvent::Created);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) {
      other.read();
    }
  });

  const auto epoch = Clock::now();
  wire::FrameWriter w;
  Histogram relay_h(1, 1'000'000), echo_h(1, 1'000'000);  // 1 us buckets up to 1 s
  bool failed = false;
  for (auto _ : state) {
    const Bytes frame = traffic(w, commander, stamp_now(epoch), false, wire::SendTarget::AllViaServer);
    auto t0 = Clock::now();
    echo_client.send(frame);
    echo_client.read();
    echo_h.add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());

    t0 = Clock::now();
    sender.send(frame);
    if (!read_until(sender, wire::ServerEvent::Message)) {
      state.SkipWithError("the relay closed the connection");
      failed = true;
      break;
    }
    relay_h.add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (on_timed) on_timed();
  state.counters["echo_p50_us"] = echo_h.percentile(0.50);
  state.counters["echo_p99_us"] = echo_h.percentile(0.99);
  state.counters["relay_p50_us"] = relay_h.percentile(0.50);
  state.counters["relay_p99_us"] = relay_h.percentile(0.99);
  state.counters["p99_ratio"] = relay_h.percentile(0.99) / echo_h.percentile(0.99);

  stop = true;
  sender.send(traffic(w, commander, 0, false, wire::SendTarget::All));  // wakes the drain thread
  drain.join();
  relay.stop();
  relay_thread.join();
  return !failed;
}

void BM_MessageLatency(benchmark::State& state) {
  if (measure(state, latency_config())) g_p99_ratio = state.counters["p99_ratio"];
}

BENCHMARK(BM_MessageLatency)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
      state, cfg,
      [&](uint16_t port) {
        start = Clock::now();
        if (threads > 0) flood = std::make_unique<HttpFlood>(port, threads, "127.0.0.2", "/");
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

BENCHMARK(BM_MessageLatencyUnderHttpFlood)
    ->ArgNames({"flood_threads", "rate_limit"})
    ->Args({0, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Iterations(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace relay_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (relay_bench::g_p99_ratio > 0)
    std::printf("relay p99 / bare echo p99 = %.2f (goal: at most 1.25)\n", relay_bench::g_p99_ratio);
  return 0;
}

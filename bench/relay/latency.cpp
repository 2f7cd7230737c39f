// Message latency through the relay beside a bare Beast WebSocket echo on the
// same machine. Each iteration makes one round trip of each, interleaved so
// that both see the same load:
//   echo:  client -> echo server -> client, the relay's frame as payload;
//   relay: client -> relay (a message to all via the server, in a room of two)
//          -> the same client, while the other player receives its copy.
// Counters: p50 and p99 of both in microseconds, and p99 relay / p99 echo.
#include "relay/server/beast.h"  // first: see the note there

#include <benchmark/benchmark.h>

#include <thread>

#include "load.h"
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

class Client {
 public:
  explicit Client(uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/");
    ws_.binary(true);
  }
  void send(const Bytes& b) {
    beast::error_code ec;
    ws_.write(asio::buffer(b), ec);
  }
  // The next message (empty once the connection is gone).
  const Bytes& read() {
    buf_.clear();
    last_.clear();
    beast::error_code ec;
    ws_.read(buf_, ec);
    if (ec) return last_;
    const auto* p = static_cast<const uint8_t*>(buf_.cdata().data());
    last_.assign(p, p + buf_.size());
    return last_;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  Bytes last_;
};

// Reads until a frame carrying an event of `type` has arrived; false when the connection ended.
bool read_until(Client& c, wire::ServerEvent type) {
  wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20, 1u << 16});
  for (;;) {
    const Bytes& m = c.read();
    if (m.empty()) return false;
    if (reader.read(m) != wire::Refusal::None) continue;
    for (const auto* f : reader.frames())
      if (f->events_type())
        for (auto t : *f->events_type())
          if (static_cast<wire::ServerEvent>(t) == type) return true;
  }
}

double g_p99_ratio = 0;  // of the last run, for the goal line

void BM_MessageLatency(benchmark::State& state) {
  EchoServer echo;
  // One client sends back to back here, far above a game client's 10 frames a second.
  arena::relay::Config cfg;
  cfg.limits.frames_per_second = cfg.limits.frame_burst = 1e9;
  cfg.limits.ops_per_second = cfg.limits.op_burst = 1e9;
  cfg.limits.fanout_bytes_per_second = cfg.limits.fanout_burst_bytes = 1e12;
  arena::relay::Server relay(cfg, game_rules());
  const uint16_t relay_port = *relay.listen("127.0.0.1", 0, nullptr);
  std::thread relay_thread([&] { relay.run(); });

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
  state.counters["echo_p50_us"] = echo_h.percentile(0.50);
  state.counters["echo_p99_us"] = echo_h.percentile(0.99);
  state.counters["relay_p50_us"] = relay_h.percentile(0.50);
  state.counters["relay_p99_us"] = relay_h.percentile(0.99);
  state.counters["p99_ratio"] = relay_h.percentile(0.99) / echo_h.percentile(0.99);
  if (!failed) g_p99_ratio = relay_h.percentile(0.99) / echo_h.percentile(0.99);

  stop = true;
  sender.send(traffic(w, commander, 0, false, wire::SendTarget::All));  // wakes the drain thread
  drain.join();
  relay.stop();
  relay_thread.join();
}

BENCHMARK(BM_MessageLatency)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// Relay capacity: players on one core at the game's traffic profile.
//
// The relay runs on one thread. Players join rooms of 12; each sends 10 frames
// a second, each with a message to every client (a timestamp in its
// arguments), every other one also with its commander's state stream (5 stream
// writes a second). One player per room reads the stamps of the others'
// messages: the latency from send to receipt. The load generator runs in the
// same process on its own thread and shares the machine, so the figures are a
// lower bound for a relay on a core of its own.
//
// Argument: players. Counters: p50_ms, p99_ms (send to receipt), relay_cpu
// (share of one core the relay thread used), sends_per_s and frames_out_per_s.
// Capacity is the largest player count whose p99 stays under 20 ms.
#include "relay/server/beast.h"  // first: see the note there

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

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
  wire::FrameWriter writer_{256};
  wire::MessageReader reader_{wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20, 1u << 16}};
};

struct Load {
  asio::io_context io{1};
  uint16_t port = 0;
  Clock::time_point epoch = Clock::now();
  std::atomic<bool> measuring{false};
  std::atomic<int> ready{0};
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
                                               beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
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
          for (const auto* f : self->reader_.frames())
            if (f->events_type())
              for (flatbuffers::uoffset_t i = 0; i < f->events_type()->size(); ++i)
                if (static_cast<wire::ServerEvent>(f->events_type()->Get(i)) == wire::ServerEvent::IdBlock)
                  self->commander_ = f->events()->GetAs<wire::IdBlock>(i)->first();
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
        for_each_stamp(self->reader_, self->last_, [&](uint32_t stamp) { self->load_.latency.add(static_cast<double>(now - stamp)); });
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

void BM_RelayCapacity(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  arena::relay::Config cfg;
  cfg.limits.max_rooms_per_lobby = 100'000;
  // Every simulated player connects from 127.0.0.1.
  cfg.limits.max_rooms_per_address = 100'000;
  cfg.limits.max_connections_per_address = 1'000'000;
  arena::relay::Server relay(cfg, game_rules());
  auto port = relay.listen("127.0.0.1", 0, nullptr);
  if (!port) {
    state.SkipWithError("relay did not listen");
    return;
  }
  std::atomic<clockid_t> relay_clock{0};
  std::thread relay_thread([&] {
    clockid_t c;
    pthread_getcpuclockid(pthread_self(), &c);
    pthread_setname_np(pthread_self(), "relay");
    relay_clock = c;
    relay.run();
  });

  Load load;
  load.port = *port;
  for (int i = 0; i < players; ++i) {
    load.players.push_back(std::make_shared<Player>(load, i));
    load.players.back()->start();
  }
  std::thread load_thread([&] {
    pthread_setname_np(pthread_self(), "loadgen");
    load.io.run();
  });

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (load.ready < players && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (load.ready < players) {
    state.SkipWithError("players did not all join");
  }
  const double seconds = std::getenv("RELAY_BENCH_SECONDS") ? std::atof(std::getenv("RELAY_BENCH_SECONDS")) : 5.0;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
  double cpu0 = 0, wall0 = 0;
  for (auto _ : state) {
    cpu0 = thread_cpu_seconds(relay_clock);
    const auto t0 = Clock::now();
    load.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    load.measuring = false;
    wall0 = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall0);
  }
  const double cpu = thread_cpu_seconds(relay_clock) - cpu0;
  asio::post(load.io, [&] { load.io.stop(); });
  load_thread.join();
  state.counters["p50_ms"] = load.latency.percentile(0.50) / 1000.0;
  state.counters["p99_ms"] = load.latency.percentile(0.99) / 1000.0;
  state.counters["relay_cpu"] = cpu / wall0;
  state.counters["sends_per_s"] = static_cast<double>(load.sends) / wall0;
  state.counters["samples"] = static_cast<double>(load.latency.count());
  relay.stop();
  relay_thread.join();
  // Whole-run totals from the relay's own metrics.
  const std::string m = relay.metrics_text();
  auto metric = [&](const std::string& name) {
    const auto at = m.find("\n" + name + " ");
    return at == std::string::npos ? 0.0 : std::atof(m.c_str() + at + name.size() + 2);
  };
  state.counters["frames_out_total"] = metric("relay_frames_out_total");
  state.counters["ws_messages_out_total"] = metric("relay_messages_out_total");
  load.players.clear();
}

BENCHMARK(BM_RelayCapacity)
    ->ArgName("players")
    ->Arg(300)
    ->Arg(600)
    ->Arg(900)
    ->Arg(1200)
    ->Arg(1800)
    ->Arg(2400)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace relay_bench

BENCHMARK_MAIN();

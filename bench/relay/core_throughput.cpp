// The relay core alone at the game's traffic profile, without sockets: the cost
// of one player-second of traffic (10 frames, 5 of them with a stream, each
// fanned out to a room of 12), and so how many players its logic carries on
// one core. The socket layer's own cost comes on top (see bench_relay_capacity).
#include <benchmark/benchmark.h>

#include "load.h"
#include "relay/core/core.h"

namespace relay_bench {
namespace {

// Counts what would leave: each chunk of events as a message of its own behind its frame header, as
// the socket layer sends it when no write is in flight (chunks that wait for one share a header).
class CountingSink : public arena::relay::Sink {
 public:
  void send(arena::relay::ConnId, const wire::SharedBytes& chunk) override {
    bytes += wire::kHeaderBytes + chunk->size();
  }
  void close(arena::relay::ConnId, uint16_t, std::string_view) override {}
  uint64_t bytes = 0;
};

void BM_CorePlayerSeconds(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  CountingSink sink;
  arena::relay::Config cfg;
  cfg.limits.max_rooms_per_lobby = 100'000;
  arena::relay::Core core(cfg, game_rules(), sink);
  auto now = Clock::now();
  std::vector<arena::relay::ConnId> conns;
  std::vector<int32_t> ids;
  for (int i = 0; i < players; ++i) {
    const auto c = core.open(now);
    core.receive(c, hello(), now);
    core.receive(c, join("eu " + std::to_string(i / 12)), now);
    conns.push_back(c);
  }
  // Each room grants ids from 1 up, one block per player in joining order.
  for (int i = 0; i < players; ++i) {
    ids.push_back(1 + (i % 12) * cfg.limits.id_block);
    core.receive(conns[i], create_commander(ids.back()), now);
  }
  wire::FrameWriter w;
  const auto epoch = Clock::now();
  int64_t frames = 0;
  for (auto _ : state) {
    // One simulated second: every player sends 10 frames.
    for (int send = 0; send < 10; ++send) {
      now += std::chrono::milliseconds(100);
      for (int i = 0; i < players; ++i) {
        const Bytes f = traffic(w, ids[i], stamp_now(epoch), send % 2 == 0, wire::SendTarget::All);
        core.receive(conns[i], f, now);
        ++frames;
      }
      core.tick(now);
    }
  }
  state.counters["player_seconds_per_s"] = benchmark::Counter(static_cast<double>(players) *
                                                                  static_cast<double>(state.iterations()),
                                                              benchmark::Counter::kIsRate);
  state.counters["frames_in_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  if (core.stats().refusals != decltype(core.stats().refusals){})
    state.SkipWithError("the relay refused part of the traffic");
  state.counters["out_MB_per_s"] = benchmark::Counter(static_cast<double>(sink.bytes) / 1e6,
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CorePlayerSeconds)->Arg(1200)->Arg(6000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace relay_bench

BENCHMARK_MAIN();

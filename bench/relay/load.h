// Pieces shared by the relay benchmarks: the game's frames and the stamps read back from the
// relay's, a latency histogram, and the game's rules.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "platform/net/value.h"
#include "relay/core/rules.h"
#include "relay/wire/ops.h"

namespace relay_bench {

namespace wire = arena::wire;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Returns the rules by value, so a caller has nothing to check: when the parser yields no rules,
// the benchmark aborts here instead of measuring under other rules.
inline arena::relay::Rules game_rules() {
  std::ifstream in(std::string(ARENA_DEFAULT_ASSETS) + "/relay/rules.json");
  std::stringstream text;
  text << in.rdbuf();
  auto r = arena::relay::Rules::parse(text.str(), nullptr);
  if (!r) {
    std::fprintf(stderr, "cannot read the relay rules\n");
    std::abort();
  }
  return *r;
}

inline Bytes hello() {
  wire::FrameWriter w;
  w.add(wire::ops::Hello{.app_version = "1.1", .region = "eu"});
  return w.finish(wire::Side::Client);
}

inline Bytes join(const std::string& room) {
  wire::FrameWriter w;
  w.add(wire::ops::JoinRoom{.name = room, .max_players = 12});
  return w.finish(wire::Side::Client);
}

inline Bytes create_commander(int32_t id) {
  wire::FrameWriter w;
  w.add(wire::ops::Create{.id = id, .path = "Player", .position = {0, 0, 0}, .data = {}});
  return w.finish(wire::Side::Client);
}

// One send of the game's traffic: a message to every client carrying a
// timestamp (microseconds), and on every other send the commander's stream
// (hit points and a hero position text).
inline Bytes traffic(wire::FrameWriter& w, int32_t id, uint32_t stamp_us, bool with_stream, wire::SendTarget target) {
  const auto args = plat::net::encode_values(
      {plat::net::Value(static_cast<int32_t>(stamp_us)), plat::net::Value(37.5f)});
  w.add(wire::ops::Send{.id = id, .name = "SAMM", .target = target, .args = args});
  if (with_stream) {
    const auto v = plat::net::encode_values(
        {plat::net::Value(87.0f), plat::net::Value("12,4,90;13,5,92;14,7,95;15,8,91")});
    w.add(wire::ops::Stream{.id = id, .values = v});
  }
  return w.finish(wire::Side::Client);
}

// Limits for the benches' own readers: what the relay sends them is trusted, and large.
inline constexpr wire::ReaderLimits kBenchReader{1u << 26, 1u << 20};

// The stamps of the Message events in a relay message (reads in place, no copies).
template <typename F>
void for_each_stamp(wire::MessageReader& reader, const Bytes& message, F&& f) {
  if (reader.read(message) != wire::Refusal::None) return;
  for (const wire::Item& item : reader.items()) {
    if (item.kind != static_cast<uint8_t>(wire::ServerEvent::Message)) continue;
    wire::events::Message m;
    if (wire::events::read(item.body, &m) || m.args.empty()) continue;
    const wire::AlignedCopy copy(m.args);
    f(static_cast<uint32_t>(flexbuffers::GetRoot(copy.data(), copy.size()).AsVector()[0].AsInt32()));
  }
}

// Latencies in fixed buckets (microseconds).
class Histogram {
 public:
  explicit Histogram(double bucket_us = 10, size_t buckets = 200'000) : width_(bucket_us), buckets_(buckets) {}
  void add(double us) {
    const auto b = static_cast<size_t>(std::clamp(us / width_, 0.0, static_cast<double>(buckets_.size() - 1)));
    ++buckets_[b];
    ++count_;
  }
  uint64_t count() const { return count_; }
  double percentile(double p) const {
    const auto target = static_cast<uint64_t>(p * static_cast<double>(count_));
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
      seen += buckets_[i];
      if (seen > target) return (static_cast<double>(i) + 0.5) * width_;
    }
    return static_cast<double>(buckets_.size()) * width_;
  }
  // Adds another histogram's counts (same bucket width and count).
  void merge(const Histogram& o) {
    for (size_t i = 0; i < buckets_.size() && i < o.buckets_.size(); ++i) buckets_[i] += o.buckets_[i];
    count_ += o.count_;
  }
  void clear() {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    count_ = 0;
  }

 private:
  double width_;
  std::vector<uint64_t> buckets_;
  uint64_t count_ = 0;
};

// Wraps after 2^32 us, about 71.6 minutes. The unsigned difference of two stamps stays right
// across one wrap.
inline uint32_t stamp_now(Clock::time_point epoch) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count());
}

}  // namespace relay_bench

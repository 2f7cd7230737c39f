// A WebSocket tap between one game client and the relay: it passes every byte on unchanged and
// splits the relay frames of each direction by what they carry, so a traffic bench sees which
// bytes dominate and how far the payload is from the whole.
//
//   Kinds      hero position text, hero streams (hero_hp, lock_id), the commander's other stream
//              values, room entity streams (nodes, monsters, buildings), messages, records and the
//              rest (creations, properties, lists), framing (everything that is not a payload: the
//              frame's header, each item's kind and size, ids, counts and the fields of other events)
//   Counted as the relay counts: WebSocket message payloads, without the WebSocket headers.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bench {

enum Kind : size_t { HeroText, HeroStreams, Commander, RoomStreams, Messages, Records, Framing, kKinds };
const char* kind_name(Kind k);

// Bytes of one direction by kind; `total` is their sum.
struct Split {
  std::array<double, kKinds> bytes{};
  double frames = 0;  // relay frames
  double items = 0;   // events (received) or operations (sent) in them
  // Stream value bytes (of the kinds above) the same as that entity's previous update in this
  // direction: what streaming every entity only on change would save at most.
  double unchanged = 0;
  double total() const;
  Split operator-(const Split& o) const;
};

class Tap {
 public:
  // Listens on 127.0.0.1 (ephemeral port) for one client and joins it to the relay at `relay_port`.
  explicit Tap(int relay_port);
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  int port() const { return port_; }
  // What the client has received and sent so far.
  Split received() const;
  Split sent() const;

 private:
  struct Direction;
  void run();
  void classify(bool from_relay, const std::vector<uint8_t>& message);

  int relay_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Split received_, sent_;
  // Network id -> kind of its stream (HeroText stands for a commander: text and fields).
  std::unordered_map<int32_t, Kind> stream_kind_;
  // Network id -> its last stream values, received and sent.
  std::unordered_map<int32_t, std::vector<uint8_t>> last_received_, last_sent_;
  std::thread thread_;
};

}  // namespace bench

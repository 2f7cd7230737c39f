// The relay's pure core: lobbies, rooms, players, entities and their authority.
//
// No sockets and no clock: the socket layer (or a test, or the in-process
// transport) hands in each connection's messages with the current time and
// takes frames out through a Sink. One Core is driven from one thread.
//
//   Sink        where the core's output goes (frames, closes, refusals)
//   Stats       counters for the operator's metrics
//   Core        open / receive / closed / lost / tick / flush_streams / shutdown
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay/core/config.h"
#include "relay/core/rules.h"
#include "relay/wire/wire.h"

namespace arena::relay {

using ConnId = uint64_t;
using PlayerNumber = int32_t;  // 1, 2, ... in joining order, never reused in a room; 0 is the room
using NetId = int32_t;

class Sink {
 public:
  virtual ~Sink() = default;
  // A chunk of events for one connection, without the frame's header: the socket layer puts one
  // header before the chunks that go out together. The same bytes go to every recipient of a
  // broadcast.
  virtual void send(ConnId to, const wire::SharedBytes& events) = 0;
  // The core has dropped the connection; the socket layer closes it with this code and reason.
  virtual void close(ConnId conn, uint16_t code, std::string_view reason) = 0;
  // The core did not apply an operation (already counted in Stats).
  virtual void refused(ConnId, wire::Refusal, std::string_view /*detail*/) {}
};

inline constexpr size_t kRefusalKinds = static_cast<size_t>(wire::Refusal::MAX) + 1;

struct Stats {
  uint64_t messages_in = 0;  // WebSocket messages received
  uint64_t frames_in = 0;    // frames in them that passed the reader
  uint64_t bytes_in = 0;
  uint64_t frames_out = 0;  // frames handed to the sink, counted per recipient
  uint64_t bytes_out = 0;
  std::array<uint64_t, kRefusalKinds> refusals{};
  uint64_t refused(wire::Refusal r) const { return refusals[static_cast<size_t>(r)]; }
};

struct RegionStats {
  std::string region;
  size_t rooms = 0;
  size_t players = 0;        // players in rooms
  size_t lobby_clients = 0;  // connections in the lobby
};

class Core {
 public:
  Core(Config config, Rules rules, Sink& sink);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // A new connection from `address` (the socket layer's key for its peer; empty:
  // no per-address limits, and a room-state budget of its own); it must send
  // Hello within the hello timeout. The room state of every connection from one
  // address counts against one budget.
  ConnId open(TimePoint now, std::string_view address = {});
  // One WebSocket message from a connection.
  void receive(ConnId conn, std::span<const uint8_t> message, TimePoint now);
  // The connection was closed (by the peer's close handshake or by the socket
  // layer): its player's seat ends. Unknown ids are ignored.
  void closed(ConnId conn, TimePoint now);
  // The connection broke (no close handshake): its player's seat waits for a
  // Rejoin for the grace period. Unknown ids are ignored.
  void lost(ConnId conn, TimePoint now);
  // Timeouts and room-list updates; call a few times a second. Flushes the rooms' streams too.
  void tick(TimePoint now);
  // Sends every room's stream updates that wait (see streams_waiting). A
  // sender's updates leave with its frame, so after receive() none wait.
  void flush_streams();
  // Some room has stream updates that no member has been sent yet.
  bool streams_waiting() const;
  // Closes every connection with this code and reason.
  void shutdown(uint16_t code, std::string_view reason);

  const Stats& stats() const { return stats_; }
  std::vector<RegionStats> region_stats() const;
  size_t connections() const;
  const Config& config() const { return config_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Config config_;
  Stats stats_;
};

}  // namespace arena::relay

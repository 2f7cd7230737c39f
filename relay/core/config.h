// What an operator sets for one relay process: the regions it serves and its limits.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arena::relay {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

struct Limits {
  size_t max_message_bytes = 64 * 1024;  // one inbound WebSocket message; larger ones are closed with 1009
  size_t max_ops_per_frame = 1024;
  size_t max_players_per_room = 12;         // every room of the game holds this many, whatever its creator asks
  size_t max_rooms_per_lobby = 256;         // a region's lobby of one application version
  size_t max_rooms_per_address = 16;        // rooms alive that connections from one address created
  size_t max_connections_per_address = 64;  // open sockets from one address (IPv6: one /64)
  size_t max_entities_per_room = 4096;
  size_t max_nickname_bytes = 32;
  size_t max_name_bytes = 64;              // room, scene, resource path, message name, region, app version
  size_t max_creation_data_bytes = 1024;   // instantiation data of one entity
  size_t max_payload_bytes = 8 * 1024;     // message arguments or stream values of one operation
  size_t max_property_keys = 32;           // per player
  size_t max_properties_bytes = 4 * 1024;  // keys and values of one player
  // Per-connection allowance, a token bucket each. The game sends 10 frames and
  // 5 stream writes a second per client; these leave a wide margin.
  double frames_per_second = 120;
  double frame_burst = 240;
  double ops_per_second = 4000;
  double op_burst = 8000;
  uint32_t max_malformed = 16;                // malformed frames before the connection is closed (1008)
  size_t send_queue_bytes = 4 * 1024 * 1024;  // per connection; a client that falls behind is disconnected
  Millis handshake_timeout{10'000};           // longest a WebSocket upgrade or close handshake may take
  Millis hello_timeout{10'000};               // from connect to Hello
  Millis idle_timeout{15'000};                // silence before a connection is dropped
  Millis max_background_timeout{300'000};     // the longest background timeout a client may ask for
  Millis seat_grace{20'000};                  // a seat whose connection broke waits this long for its player to rejoin
  int32_t id_block = 1000;                    // network ids granted per block
  // a block of ids nothing holds any more waits this long before its room grants it again
  Millis id_reuse_delay{300'000};
  double joins_per_second = 1;       // JoinRoom attempts a connection may make, sustained
  double join_burst = 4;             // JoinRoom attempts a connection may make at once
  Millis room_list_interval{1'000};  // a lobby client gets a changed room list at most this often
  // What one client's traffic may cost the others. The fan-out of a message is
  // what the relay sends because of it (each operation's echo, with every table
  // the message references as often as it references it), charged before
  // anything is sent, so no member's send queue fills with someone else's burst.
  // one inbound message: bytes to the sender plus bytes to each other member, summed
  size_t max_fanout_bytes = 2 * 1024 * 1024;
  double fanout_bytes_per_second = 256 * 1024;  // per sender: bytes each other member receives because of it
  // per sender, saved up; keep at least max_message_bytes and well below send_queue_bytes
  double fanout_burst_bytes = 512 * 1024;
  // Room state (creation records, latest stream states, player properties), in
  // bytes as a late joiner's snapshot carries them. The defaults give every
  // player of a full room its share and the room pool its own, within the room's bound.
  // one room, so one snapshot; never more than half of send_queue_bytes counts
  size_t max_room_state_bytes = 2 * 1024 * 1024;
  size_t max_player_state_bytes = 128 * 1024;  // a player's own entities and properties in its room
  size_t max_room_pool_bytes = 512 * 1024;     // a room's room entities (created by its master, kept when it leaves)
  size_t max_address_state_bytes = 4 * 1024 * 1024;  // everything the connections of one address hold, in all rooms
  double snapshot_bytes_per_second = 1024 *
                                     1024;  // per connection: snapshots of the rooms it joins (two full ones saved up)
  // Plain HTTP requests (the web build's files, /healthz, /metrics) from one
  // address, a token bucket per address; the rest answer 429 at once. A page
  // load is some 8 requests, so the burst holds two dozen at once. WebSocket
  // upgrades are not counted: the core admits those.
  double http_requests_per_second = 20;
  double http_request_burst = 200;
};

struct Config {
  std::vector<std::string> regions{"eu", "us", "asie"};
  Limits limits;
  std::string web;  // folder of the game's web build served over HTTP on the same port; empty: none
  int threads = 1;  // I/O threads of the socket layer (kMinThreads..kMaxThreads); the core runs on the first
  // The flush window (0..kMaxFlushMs): what the relay produces for a connection waits up to this long
  // and leaves in one WebSocket message, everything queued for it in the order the relay accepted it.
  // 0 writes at once. The game's clients send 10 times a second, so a full room brings each
  // player about 110 frames a second; 33 ms (a third of a client's send period, two frames of a
  // 60 Hz display, 16 ms on average) gathers some 3.7 of them into one write, where 2 ms gathered
  // 1.1: a write (its system call, its WebSocket header, its TCP segment) is what a relay core
  // and a phone's radio spend most on. The answers to a connection's own frame never wait.
  Millis flush_ms{33};
};

inline constexpr int kMinThreads = 1;
inline constexpr int kMaxThreads = 64;

inline constexpr size_t kMaxRegions = 64;

// The longest flush window the relay takes: the hold adds to every delivery, and past a third of
// the game's 100 ms send period it would be a large share of how late each player sees the others.
inline constexpr int kMaxFlushMs = 33;

// Reads a JSON config file: {"regions": [...], "web": "DIR", "threads": N, "flush_ms": MS, "limits": {"max_message_bytes": ..., "idle_timeout_ms": ...}}.
// Unknown keys are errors, so a typo never silently leaves a default in place,
// and every value must lie in its key's range (what the game's clients need at
// least, what the relay can bear at most): the error is one line naming the key,
// the value and the range, e.g. "config: limits.frames_per_second is 1.5, outside 20..10000000".
std::optional<Config> parse_config(std::string_view json, std::string* error);

// The keys "limits" takes, in order.
std::vector<std::string> limit_keys();

// Whether `regions` can be served (also for regions given on the command line):
// 1 to kMaxRegions distinct names of 1 to max_name_bytes letters, digits, '-' or '_'.
bool check_regions(const std::vector<std::string>& regions, const Limits& limits, std::string* error);

// Whether `ms` is a flush window the relay takes (0..kMaxFlushMs; also for --flush-ms).
bool check_flush_ms(int64_t ms, std::string* error);

}  // namespace arena::relay

// The core's records of what it holds: lobbies, their rooms, the members and
// entities of a room, and the connections. Private to the core (see core_impl.h).
//
//   Bucket     a connection's allowance (a TokenBucket)
//   IdCursor   the entity ids a player may use next
//   Member     a player's seat in a room, kept while it is away
//   EntityRec  a live entity and its latest stream values
//   Room       members in player-number order, entities in creation order
//   Lobby      the rooms and lobby clients of one region and application version
//   Conn       one connection: its phase, where it is, its allowances
//
// The records hold data and the few rules that read only themselves; every rule
// that sends or charges lives in Core::Impl.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/core/budget.h"
#include "relay/core/core.h"
#include "relay/core/ids.h"
#include "relay/core/token_bucket.h"

namespace arena::relay::detail {

// Allowance of a connection: `rate` tokens a second, at most `burst` saved up.
using Bucket = TokenBucket;

// The ids a player may use for its entities: a current block and at most one
// granted ahead. Ids must rise within the blocks, so none is used twice.
struct IdCursor {
  NetId next = 0, end = 0;               // current block: [next, end)
  NetId ahead_first = 0, ahead_end = 0;  // block granted ahead, empty when equal
  NetId block_first = 0;
  bool has_ahead() const { return ahead_first != ahead_end; }
  bool take(NetId id) {
    if (id >= next && id < end) {
      next = id + 1;
      return true;
    }
    if (has_ahead() && id >= ahead_first && id < ahead_end) {
      block_first = ahead_first;
      next = id + 1;
      end = ahead_end;
      ahead_first = ahead_end = 0;
      return true;
    }
    return false;
  }
};

using Props = std::map<std::string, wire::Bytes, std::less<>>;

struct Member {
  PlayerNumber number = 0;
  ConnId conn = 0;    // 0 while away
  bool away = false;  // its connection broke; the seat waits for a Rejoin until away_since + grace
  TimePoint away_since{};
  std::string token;  // claims the seat back (see SeatTokens)
  std::string spent;  // the token of its last rejoin, until its new connection is heard from
  std::string nickname;
  Props props;
  IdCursor ids;
  size_t share = 0;    // room-state bytes of this player: its entry, properties and own entities
  AddressCharge info;  // its entry and properties, against its address
};

struct EntityRec {
  NetId id = -1;
  std::string path;
  PlayerNumber owner = 0;
  PlayerNumber creator = 0;
  wire::Vec3 position{0, 0, 0};
  float rotation = 0;
  bool stream_on_change = false;
  wire::Bytes data;
  wire::Bytes state;            // latest stream values, for late joiners
  bool stream_pending = false;  // `state` changed since its room's last stream flush
  AddressCharge charge;         // its snapshot bytes, against the address of the connection that created it
};

inline bool finite(const wire::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct Lobby;

struct Room {
  using Entities = std::map<uint64_t, EntityRec>;

  std::string name;
  Lobby* lobby = nullptr;
  size_t max_players = 12;
  std::vector<Member> members;  // in player-number order
  PlayerNumber master = 0;
  PlayerNumber next_number = 1;
  IdSpace ids{1000, Millis{0}};
  uint64_t next_seq = 1;
  Entities entities;  // by creation sequence
  std::unordered_map<NetId, uint64_t> by_id;
  std::string scene;
  std::string creator_address;  // counts against that address's rooms while the room lives
  // Entities whose stream changed since the room's last stream flush, in the
  // order of their first change; their latest values go out together.
  std::vector<NetId> streamed;
  PlayerNumber streamed_by = 0;  // the one player they came from, -1 several
  size_t state_bytes = 0;        // everything a late joiner's snapshot carries
  size_t pool_bytes = 0;         // room entities' part of it

  Member* member(PlayerNumber n) {
    for (auto& m : members)
      if (m.number == n) return &m;
    return nullptr;
  }
  EntityRec* entity(NetId id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &entities.at(it->second);
  }
  // Takes a live entity out of the room; its id no longer holds its block.
  Entities::iterator erase_entity(Entities::iterator it, TimePoint now) {
    ids.release(it->second.id, now, next_seq);
    by_id.erase(it->second.id);
    return entities.erase(it);
  }
  bool live_created_in(uint64_t from, uint64_t to) const {
    auto it = entities.lower_bound(from);
    return it != entities.end() && it->first < to;
  }
  // The blocks a leaving player could still have created with.
  void release_blocks(const IdCursor& c, TimePoint now) {
    if (c.end != 0) ids.release(c.block_first, now, next_seq);
    if (c.has_ahead()) ids.release(c.ahead_first, now, next_seq);
  }
  // The player that streams and destroys the entity: its owner, or the master
  // client for room entities (an owner that leaves hands its entities back first).
  PlayerNumber controller(const EntityRec& e) const { return e.owner != 0 ? e.owner : master; }
  // The player after `n` whose connection is up: next higher number, else the
  // lowest; 0 when nobody is there.
  PlayerNumber next_after(PlayerNumber n) const {
    for (const auto& m : members)
      if (m.number > n && !m.away) return m.number;
    for (const auto& m : members)
      if (!m.away) return m.number;
    return 0;
  }
};

struct Lobby {
  std::string key;
  std::string region;
  std::string app_version;
  std::map<std::string, std::unique_ptr<Room>, std::less<>> rooms;
  std::set<ConnId> clients;   // connections in the lobby (not in a room)
  uint64_t list_version = 0;  // counts the room list's changes
  bool list_behind = false;   // some client has not had the latest list yet
  void list_changed() {
    ++list_version;
    list_behind = true;
  }
};

enum class Phase { Hello, Lobby, Room };

struct Conn {
  ConnId id = 0;
  Phase phase = Phase::Hello;
  Lobby* lobby = nullptr;
  Room* room = nullptr;
  PlayerNumber number = 0;
  std::string nickname;
  std::string address;  // empty: exempt from per-address limits
  TimePoint opened{};   // the Hello deadline counts from here, whatever arrives before it
  TimePoint last_heard{};
  bool background = false;
  Millis background_timeout{0};
  Bucket frames, ops;
  Bucket joins;  // starts full: its first take finds a long time elapsed
  uint32_t malformed = 0;
  uint64_t list_version = 0;  // of the last room list sent to it in the lobby
  TimePoint list_sent{};
  Bucket fanout, snapshots;          // bytes, see Limits
  bool rejoined = false;             // back in a kept seat, not heard from since its Joined
  std::shared_ptr<Account> account;  // room state its address holds
};

}  // namespace arena::relay::detail

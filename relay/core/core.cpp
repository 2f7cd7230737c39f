#include "relay/core/core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "relay/core/ids.h"
#include "relay/core/names.h"
#include "relay/core/budget.h"
#include "relay/core/seats.h"

namespace arena::relay {

using wire::ClientOp;
using wire::Refusal;
using wire::ServerEvent;
using wire::Side;
namespace fbs = flatbuffers;
namespace cc = wire::close_code;

namespace {

// Allowance of a connection: `rate` tokens a second, at most `burst` saved up.
struct Bucket {
  double tokens = 0;
  TimePoint last{};
  bool take(double n, double rate, double burst, TimePoint now) {
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    tokens = std::min(burst, tokens + std::max(0.0, dt) * rate);
    if (tokens < n) return false;
    tokens -= n;
    return true;
  }
};

// The ids a player may use for its entities: a current block and at most one
// granted ahead. Ids must rise within the blocks, so none is used twice.
struct IdCursor {
  NetId next = 0, end = 0;             // current block: [next, end)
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
  ConnId conn = 0;      // 0 while away
  bool away = false;    // its connection broke; the seat waits for a Rejoin until away_since + grace
  TimePoint away_since{};
  std::string token;    // claims the seat back (see SeatTokens)
  std::string spent;    // the token of its last rejoin, until its new connection is heard from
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
  wire::Bytes state;  // latest stream values, for late joiners
  bool stream_pending = false;  // `state` changed since its room's last stream flush
  AddressCharge charge;  // its snapshot bytes, against the address of the connection that created it
};

bool finite(const wire::Vec3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

struct Lobby;

struct Room {
  std::string name;
  Lobby* lobby = nullptr;
  size_t max_players = 12;
  std::vector<Member> members;  // in player-number order
  PlayerNumber master = 0;
  PlayerNumber next_number = 1;
  IdSpace ids{1000, Millis{0}};
  uint64_t next_seq = 1;
  std::map<uint64_t, EntityRec> entities;  // by creation sequence
  std::unordered_map<NetId, uint64_t> by_id;
  std::string scene;
  std::string creator_address;  // counts against that address's rooms while the room lives
  // Entities whose stream changed since the room's last stream flush, in the
  // order of their first change; their latest values go out together.
  std::vector<NetId> streamed;
  PlayerNumber streamed_by = 0;  // the one player they came from, -1 several
  size_t state_bytes = 0;  // everything a late joiner's snapshot carries
  size_t pool_bytes = 0;   // room entities' part of it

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
  std::map<uint64_t, EntityRec>::iterator erase_entity(std::map<uint64_t, EntityRec>::iterator it, TimePoint now) {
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
  std::set<ConnId> clients;  // connections in the lobby (not in a room)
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
  std::string address;     // empty: exempt from per-address limits
  TimePoint opened{};      // the Hello deadline counts from here, whatever arrives before it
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

}  // namespace

struct Core::Impl {
  Impl(Core& core, Rules r, Sink& s)
      : cfg(core.config_),
        lim(core.config_.limits),
        stats(core.stats_),
        rules(std::move(r)),
        sink(s),
        reader(Side::Client, wire::ReaderLimits{lim.max_message_bytes, lim.max_ops_per_frame, 64}) {}

  const Config& cfg;
  const Limits& lim;
  Stats& stats;
  Rules rules;
  Sink& sink;
  wire::MessageReader reader;
  std::unordered_map<ConnId, Conn> conns;
  std::map<std::string, std::unique_ptr<Lobby>> lobbies;  // key: region '\n' app version
  std::unordered_map<std::string, size_t> rooms_by_address;  // live rooms each address created
  ConnId next_conn = 1;
  TimePoint clock{};  // time of the call being handled
  std::unordered_map<std::string, std::weak_ptr<Account>> addresses;  // room state by client address
  SeatTokens tokens;  // of every seat, kept or in use
  size_t fanout_bytes = 0;  // charged so far for the message being handled

  // Output of the message being handled: for the sender, and for the others of its room.
  wire::FrameWriter to_self{512}, to_others{1024};
  // Stream flushes: rooms with stream updates waiting, and the room-wide frame they go out in.
  std::vector<Room*> streaming_rooms;
  wire::GatheredStreams gathered;
  wire::FrameWriter to_room{2048};

  // ------------------------------------------------------------------ output

  void send(ConnId to, const wire::SharedBytes& frame) {
    ++stats.frames_out;
    stats.bytes_out += frame->size();
    sink.send(to, frame);
  }

  void send_room(Room& room, const wire::SharedBytes& frame, ConnId except) {
    for (const auto& m : room.members)
      if (m.conn != except && !m.away) send(m.conn, frame);
  }

  // Sends what the current message produced: to the sender first (its own
  // messages via the server come back without waiting for the fan-out), then
  // to the other members of the sender's room as it is now.
  void flush(Conn& c) {
    if (!to_self.empty()) send(c.id, to_self.finish_shared(Side::Relay));
    if (!to_others.empty()) {
      auto frame = to_others.finish_shared(Side::Relay);
      if (c.room) send_room(*c.room, frame, c.id);
    }
  }

  // ---------------------------------------------------------- stream flushes
  //
  // Stream updates are state: within a frame only each entity's latest values
  // count, and one StreamStates event carries them. A sender's updates wait
  // while its frame is handled, and go out with its frame to the others, or
  // before any other event that frame makes, so every member sees the room's
  // events in the order the relay applied them. (Held longer, across frames,
  // they would mostly be flushed by the next sender's message anyway, at the
  // cost of a room-wide frame of their own.) The room-wide flush below sends
  // what a frame left behind: a sender dropped in the middle of its frame has
  // its updates sent as it leaves, and a joiner's snapshot comes after them.
  // tick() and flush_streams() run it too; after a frame nothing waits.

  void stream_changed(Room& room, EntityRec& e, PlayerNumber by) {
    if (!e.stream_pending) {
      e.stream_pending = true;
      if (room.streamed.empty()) streaming_rooms.push_back(&room);
      room.streamed.push_back(e.id);
    }
    room.streamed_by = room.streamed_by == 0 || room.streamed_by == by ? by : -1;
  }

  // Moves the room's waiting updates into `gathered`; returns the one player they came from, or -1.
  PlayerNumber gather_streams(Room& room) {
    gathered.clear();
    for (NetId id : room.streamed) {
      EntityRec* e = room.entity(id);
      if (!e || !e->stream_pending) continue;  // gone since: its destroy went out first
      e->stream_pending = false;
      gathered.add(id, e->state);
    }
    const PlayerNumber by = room.streamed_by;
    room.streamed.clear();
    room.streamed_by = 0;
    std::erase(streaming_rooms, &room);
    return by;
  }

  // Sends the room's waiting updates to its members; a member that sent all of them gets none.
  void flush_streams(Room& room) {
    if (room.streamed.empty()) return;
    const PlayerNumber by = gather_streams(room);
    if (gathered.empty()) return;
    gathered.write(to_room);
    const Member* only = by > 0 ? room.member(by) : nullptr;
    send_room(room, to_room.finish_shared(Side::Relay), only ? only->conn : 0);
  }

  void flush_all_streams() {
    while (!streaming_rooms.empty()) flush_streams(*streaming_rooms.back());
  }

  // Before an operation of `c` that may make an event in its room: the updates
  // waiting go out first. When they are all the sender's own, they join its
  // frame to the others, which has exactly their recipients.
  void streams_before_event(Conn& c) {
    Room* room = c.room;
    if (!room || room->streamed.empty()) return;
    if (room->streamed_by == c.number) {
      gather_streams(*room);
      if (!gathered.empty()) gathered.write(to_others);
      return;
    }
    flush(c);
    flush_streams(*room);
  }

  void refuse(Conn& c, ClientOp op, Refusal why, NetId id, std::string_view detail) {
    ++stats.refusals[static_cast<size_t>(why)];
    sink.refused(c.id, why, detail);
    auto& w = to_self;
    w.add_event(ServerEvent::Refused, wire::CreateRefused(w.fb(), static_cast<uint8_t>(op), why, id).Union());
  }

  void drop(ConnId id, uint16_t code, std::string_view reason, TimePoint now) {
    sink.close(id, code, reason);
    forget(id, now);
  }

  // ------------------------------------------------------------ event makers

  static fbs::Offset<fbs::Vector<fbs::Offset<wire::Property>>> props_of(wire::FrameWriter& w, const Props& props) {
    std::vector<fbs::Offset<wire::Property>> list;
    list.reserve(props.size());
    for (const auto& [k, v] : props) list.push_back(wire::CreateProperty(w.fb(), w.text(k), w.payload(v)));
    return w.fb().CreateVector(list);
  }

  static fbs::Offset<wire::PlayerInfo> player_info(wire::FrameWriter& w, const Member& m) {
    auto nick = w.text(m.nickname);
    auto props = props_of(w, m.props);
    return wire::CreatePlayerInfo(w.fb(), m.number, nick, props, m.away);
  }

  static void add_created(wire::FrameWriter& w, const EntityRec& e) {
    auto path = w.text(e.path);
    auto data = w.payload(e.data);
    auto ent = wire::CreateEntity(w.fb(), e.id, path, e.owner, e.creator, &e.position, e.rotation, e.stream_on_change, data);
    w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), ent).Union());
  }

  static void add_state(wire::FrameWriter& w, NetId id, std::span<const uint8_t> values) {
    auto v = w.payload(values);
    w.add_event(ServerEvent::StreamState, wire::CreateStreamState(w.fb(), id, v).Union());
  }

  static void add_room_list(wire::FrameWriter& w, const Lobby& lobby) {
    std::vector<fbs::Offset<wire::RoomInfo>> rooms;
    rooms.reserve(lobby.rooms.size());
    for (const auto& [name, room] : lobby.rooms)
      rooms.push_back(wire::CreateRoomInfo(w.fb(), w.text(name), static_cast<uint8_t>(room->members.size()),
                                           static_cast<uint8_t>(room->max_players)));
    auto list = w.fb().CreateVector(rooms);
    w.add_event(ServerEvent::RoomList, wire::CreateRoomList(w.fb(), list).Union());
  }

  // Grants the member a block of the room's ids; a room whose blocks are all held grants none.
  void add_id_block(wire::FrameWriter& w, Room& room, Member& m, bool ahead) {
    const auto granted =
        room.ids.grant(clock, room.next_seq, [&](uint64_t from, uint64_t to) { return room.live_created_in(from, to); });
    if (!granted) return;
    const NetId count = room.ids.block();
    const NetId first = *granted;
    const NetId end = first + count;
    if (ahead) {
      m.ids.ahead_first = first;
      m.ids.ahead_end = end;
    } else {
      m.ids.block_first = m.ids.next = first;
      m.ids.end = end;
    }
    w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), first, count).Union());
  }

  // ------------------------------------------------------------- budgets

  // The room-state account of an address, shared by its connections and by
  // whatever they created while it lives.
  std::shared_ptr<Account> account_for(std::string_view address) {
    if (address.empty()) return std::make_shared<Account>();
    if (addresses.size() > 2 * conns.size() + 64) std::erase_if(addresses, [](const auto& a) { return a.second.expired(); });
    auto& slot = addresses[std::string(address)];
    auto account = slot.lock();
    if (!account) slot = account = std::make_shared<Account>();
    return account;
  }

  // Charges an operation's fan-out to its sender before it is handled; refuses
  // it when the message's fan-out or the sender's allowance would be passed.
  bool charge_fanout(Conn& c, ClientOp type, const void* op, TimePoint now) {
    const Outbound out = outbound_of(type, op);
    const size_t others = c.room ? c.room->members.size() - 1 : 0;
    const size_t expanded = out.self + out.each * others;
    if (fanout_bytes + expanded > lim.max_fanout_bytes) {
      refuse(c, type, Refusal::DataTooLarge, out.id, "fan-out of one message over its budget");
      return false;
    }
    if (others > 0 && out.each > 0 && !c.fanout.take(static_cast<double>(out.each), lim.fanout_bytes_per_second, lim.fanout_burst_bytes, now)) {
      refuse(c, type, Refusal::RateLimited, out.id, "fan-out over the sender's allowance");
      return false;
    }
    fanout_bytes += expanded;
    return true;
  }

  // A room's state never passes half a send queue, so a late joiner's snapshot always fits.
  size_t room_limit() const { return std::min(lim.max_room_state_bytes, lim.send_queue_bytes / 2); }
  // The share a holder counts against: its creator's, or the room pool for room entities.
  static size_t& share_of(Room& room, PlayerNumber p) { return p == 0 ? room.pool_bytes : room.member(p)->share; }
  size_t share_limit(PlayerNumber p) const { return p == 0 ? lim.max_room_pool_bytes : lim.max_player_state_bytes; }

  // Whether a holder of player `p`'s share may grow to `bytes` within the room's,
  // the share's and the address's budgets.
  bool fits(Room& room, PlayerNumber p, const AddressCharge& charge, size_t bytes) const {
    if (bytes <= charge.bytes()) return true;
    const size_t grow = bytes - charge.bytes();
    return room.state_bytes + grow <= room_limit() && share_of(room, p) + grow <= share_limit(p) &&
           charge.fits(grow, lim.max_address_state_bytes);
  }
  static void recharge(Room& room, PlayerNumber p, AddressCharge& charge, size_t bytes) {
    room.state_bytes = room.state_bytes - charge.bytes() + bytes;
    size_t& share = share_of(room, p);
    share = share - charge.bytes() + bytes;
    charge.set(bytes);
  }
  // Takes a live entity out of the room, giving its bytes back to its creator's share.
  static std::map<uint64_t, EntityRec>::iterator erase_entity(Room& room, std::map<uint64_t, EntityRec>::iterator it,
                                                             TimePoint now) {
    recharge(room, it->second.creator, it->second.charge, 0);
    return room.erase_entity(it, now);
  }

  // ------------------------------------------------------------- room logic

  Lobby& lobby_for(std::string_view region, std::string_view version) {
    std::string key;
    key.reserve(region.size() + version.size() + 1);
    key.append(region).append(1, '\n').append(version);
    auto& slot = lobbies[key];
    if (!slot) {
      slot = std::make_unique<Lobby>();
      slot->key = key;
      slot->region = std::string(region);
      slot->app_version = std::string(version);
    }
    return *slot;
  }

  // A client entering the lobby gets the room list at once; later changes wait for the tick.
  void enter_lobby(Conn& c) {
    c.phase = Phase::Lobby;
    c.room = nullptr;
    c.number = 0;
    c.lobby->clients.insert(c.id);
    add_room_list(to_self, *c.lobby);
    c.list_version = c.lobby->list_version;
    c.list_sent = clock;
  }

  // Clean-up of a player, the same rule every client applies: the entities it
  // created are destroyed, the ones it holds through transfers go back to their
  // creators (room entities to the room).
  static void clean_up(Room& room, PlayerNumber p, TimePoint now) {
    for (auto it = room.entities.begin(); it != room.entities.end();) {
      auto& e = it->second;
      if (e.creator == p) {
        it = erase_entity(room, it, now);
        continue;
      }
      if (e.owner == p) e.owner = e.creator;
      ++it;
    }
  }

  // Takes the connection's player out of its room and tells the others.
  void leave_room(Conn& c) {
    Room& room = *c.room;
    const PlayerNumber who = c.number;
    c.room = nullptr;
    c.number = 0;
    end_seat(room, who);
  }

  // Ends a player's seat: its clean-up, and the others told. The room goes with its last seat.
  void end_seat(Room& room, PlayerNumber who) {
    flush_streams(room);  // before its clean-up and PlayerLeft
    Lobby& lobby = *room.lobby;
    const bool was_master = room.master == who;
    clean_up(room, who, clock);
    if (Member* m = room.member(who)) {
      room.release_blocks(m->ids, clock);
      recharge(room, who, m->info, 0);
      tokens.revoke(m->token);
      tokens.revoke(m->spent);
    }
    std::erase_if(room.members, [&](const Member& m) { return m.number == who; });
    lobby.list_changed();
    if (room.members.empty()) {
      if (auto it = rooms_by_address.find(room.creator_address); it != rooms_by_address.end() && --it->second == 0)
        rooms_by_address.erase(it);
      lobby.rooms.erase(room.name);
      return;
    }
    wire::FrameWriter w(256);
    w.add_event(ServerEvent::PlayerLeft, wire::CreatePlayerLeft(w.fb(), who).Union());
    if (was_master) {
      room.master = room.next_after(who);
      w.add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(w.fb(), room.master).Union());
    }
    send_room(room, w.finish_shared(Side::Relay), 0);
  }

  // The connection is gone; with `keep_seat` (it broke, rather than closed) its
  // player's seat waits for a Rejoin.
  void forget(ConnId id, TimePoint now, bool keep_seat = false) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    clock = now;
    Conn& c = it->second;
    if (c.room && keep_seat && lim.seat_grace.count() > 0)
      step_away(c);
    else if (c.room)
      leave_room(c);
    Lobby* lobby = c.lobby;
    conns.erase(it);
    if (!lobby) return;
    lobby->clients.erase(id);
    // Lobbies come and go with their clients, so made-up application versions cost nothing lasting.
    if (lobby->clients.empty() && lobby->rooms.empty()) lobbies.erase(lobby->key);
  }

  // ------------------------------------------------ seats kept for a rejoin
  //
  // A connection that breaks (no clean close, or silent past its timeout)
  // leaves its seat in the room for the grace period: number, properties and
  // entities stay, the others hear that the player is away, and the master role
  // passes on as if it had left. A Rejoin with the seat's token puts a new
  // connection in it, with the room's state as a late joiner gets it.

  uint32_t grace_ms() const {
    return static_cast<uint32_t>(std::clamp<int64_t>(lim.seat_grace.count(), 0, std::numeric_limits<uint32_t>::max()));
  }

  void step_away(Conn& c) {
    Room& room = *c.room;
    Member& m = *room.member(c.number);
    flush_streams(room);
    m.away = true;
    m.away_since = clock;
    m.conn = 0;
    c.room = nullptr;
    c.number = 0;
    wire::FrameWriter w(128);
    w.add_event(ServerEvent::PlayerAway, wire::CreatePlayerAway(w.fb(), m.number, true).Union());
    if (room.master == m.number) {
      // Nobody there: the role waits for the first player back.
      if (const PlayerNumber next = room.next_after(m.number); next != 0) {
        room.master = next;
        w.add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(w.fb(), room.master).Union());
      }
    }
    send_room(room, w.finish_shared(Side::Relay), 0);
  }

  void end_seats_past_grace(TimePoint now) {
    struct Gone {
      Lobby* lobby;
      std::string room;
      PlayerNumber number;
    };
    std::vector<Gone> gone;
    for (auto& [key, lobby] : lobbies)
      for (auto& [name, room] : lobby->rooms)
        for (const auto& m : room->members)
          if (m.away && now - m.away_since >= lim.seat_grace) gone.push_back({lobby.get(), name, m.number});
    for (const auto& g : gone) {
      auto it = g.lobby->rooms.find(g.room);
      if (it == g.lobby->rooms.end()) continue;
      end_seat(*it->second, g.number);
      if (g.lobby->clients.empty() && g.lobby->rooms.empty()) {
        lobbies.erase(g.lobby->key);
        break;  // the lobby is gone, and with it every seat of `gone` in it
      }
    }
  }

  // The rejoined connection speaks, so it has had its Joined: the token it came with is spent.
  void confirm_rejoin(Conn& c) {
    c.rejoined = false;
    if (!c.room) return;
    if (Member* m = c.room->member(c.number)) {
      tokens.revoke(m->spent);
      m->spent.clear();
    }
  }

  void on_rejoin(Conn& c, const wire::Rejoin& op, TimePoint now) {
    const auto room_name = wire::text_of(op.room());
    const auto token = wire::text_of(op.token());
    auto fail = [&](Refusal why, std::string_view detail) {
      refuse(c, ClientOp::Rejoin, why, -1, detail);
      to_self.add_event(ServerEvent::JoinFailed,
                        wire::CreateJoinFailed(to_self.fb(), to_self.text(room_name), why).Union());
    };
    if (c.phase != Phase::Lobby) return fail(Refusal::BadState, "rejoin while not in the lobby");
    // A rejoin costs what a join does; guessing at tokens costs the same.
    if (!c.joins.take(1, lim.joins_per_second, lim.join_burst, clock)) return fail(Refusal::RateLimited, "joins");
    if (too_long(room_name, lim.max_name_bytes) || token.size() != SeatTokens::kTokenChars)
      return fail(Refusal::SeatGone, "no seat for this token");
    const SeatTokens::Seat* seat = tokens.find(token);
    if (!seat || seat->room != room_name || seat->lobby != c.lobby->key) return fail(Refusal::SeatGone, "no seat for this token");
    auto rit = c.lobby->rooms.find(room_name);
    Member* m = rit == c.lobby->rooms.end() ? nullptr : rit->second->member(seat->number);
    if (!m || (m->token != token && m->spent != token)) return fail(Refusal::SeatGone, "no seat for this token");
    Room& room = *rit->second;
    const double snapshot = static_cast<double>(room.state_bytes);
    if (!c.snapshots.take(snapshot, lim.snapshot_bytes_per_second, 2.0 * static_cast<double>(room_limit()), now))
      return fail(Refusal::RateLimited, "snapshots over the connection's allowance");
    // Spent, but good until this connection speaks: should the Joined be lost on the way, the
    // player still holds a token for the seat.
    const std::string used(token);
    for (const std::string* t : {&m->token, &m->spent})
      if (*t != used) tokens.revoke(*t);
    m->spent = used;
    c.rejoined = true;

    // The seat's old connection may not have been found broken yet: the token says this one is the player's now.
    if (!m->away) {
      const ConnId old = m->conn;
      if (auto oc = conns.find(old); oc != conns.end()) {
        oc->second.room = nullptr;
        oc->second.number = 0;
      }
      m->away = true;
      m->conn = 0;
      drop(old, cc::kNormal, "seat taken over by a rejoin", now);
      if (room.master == m->number) room.master = 0;  // handed back below
    }
    flush(c);  // anything queued so far belongs to the lobby phase
    flush_streams(room);
    c.lobby->clients.erase(c.id);
    c.phase = Phase::Room;
    c.room = &room;
    c.number = m->number;
    m->conn = c.id;
    m->away = false;
    m->token = tokens.issue({c.lobby->key, room.name, m->number});
    const Member* master = room.member(room.master);
    const bool takes_master = !master || master->away;
    if (takes_master) room.master = m->number;

    auto& w = to_self;
    std::vector<fbs::Offset<wire::PlayerInfo>> players;
    for (const auto& p : room.members) players.push_back(player_info(w, p));
    auto name = w.text(room.name);
    auto list = w.fb().CreateVector(players);
    auto scene = w.text(room.scene);
    auto fresh = w.text(m->token);
    w.add_event(ServerEvent::Joined, wire::CreateJoined(w.fb(), name, m->number, room.master, false,
                                                        static_cast<uint8_t>(room.max_players), list, scene, fresh,
                                                        true, grace_ms())
                                         .Union());
    for (const auto& [seq, e] : room.entities) add_created(w, e);
    for (const auto& [seq, e] : room.entities)
      if (!e.state.empty()) add_state(w, e.id, e.state);
    // The ids it was granted stay its own; a block granted ahead may never have reached it.
    if (m->ids.has_ahead())
      w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), m->ids.ahead_first, m->ids.ahead_end - m->ids.ahead_first).Union());

    auto& o = to_others;
    o.add_event(ServerEvent::PlayerAway, wire::CreatePlayerAway(o.fb(), m->number, false).Union());
    if (takes_master) o.add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(o.fb(), room.master).Union());
  }

  // --------------------------------------------------------------- handlers

  bool too_long(std::string_view s, size_t max) const { return s.size() > max; }

  void on_hello(Conn& c, const wire::Hello& op, TimePoint now) {
    if (c.phase != Phase::Hello) return refuse(c, ClientOp::Hello, Refusal::BadState, -1, "Hello twice");
    const auto region = wire::text_of(op.region());
    const auto version = wire::text_of(op.app_version());
    if (too_long(version, lim.max_name_bytes) || too_long(region, lim.max_name_bytes))
      return refuse(c, ClientOp::Hello, Refusal::NameTooLong, -1, "region or application version too long");
    if (std::find(cfg.regions.begin(), cfg.regions.end(), region) == cfg.regions.end()) {
      ++stats.refusals[static_cast<size_t>(Refusal::InvalidRegion)];
      sink.refused(c.id, Refusal::InvalidRegion, region);
      return drop(c.id, cc::kInvalidRegion, "region not served here", now);
    }
    c.lobby = &lobby_for(region, version);
    to_self.add_event(ServerEvent::Welcome, wire::CreateWelcome(to_self.fb(), static_cast<uint32_t>(c.id)).Union());
    enter_lobby(c);
  }

  void on_join(Conn& c, const wire::JoinRoom& op, TimePoint now) {
    const auto name = wire::text_of(op.name());
    auto fail = [&](Refusal why, std::string_view detail) {
      refuse(c, ClientOp::JoinRoom, why, -1, detail);
      to_self.add_event(ServerEvent::JoinFailed,
                        wire::CreateJoinFailed(to_self.fb(), to_self.text(name), why).Union());
    };
    if (c.phase != Phase::Lobby) return fail(Refusal::BadState, "join while not in the lobby");
    // Each join costs the room its snapshot and the lobby a list change.
    if (!c.joins.take(1, lim.joins_per_second, lim.join_burst, clock)) return fail(Refusal::RateLimited, "joins");
    if (name.empty()) return fail(Refusal::NameTooLong, "room name empty");
    if (auto why = check_name(name, lim.max_name_bytes); why != Refusal::None)
      return fail(why, "room name too long, not UTF-8 or holding control characters");
    Lobby& lobby = *c.lobby;
    auto it = lobby.rooms.find(name);
    bool created = false;
    if (it == lobby.rooms.end()) {
      if (lobby.rooms.size() >= lim.max_rooms_per_lobby) return fail(Refusal::TooManyRooms, name);
      // One address may not fill the lobby on its own.
      if (!c.address.empty() && rooms_by_address[c.address] >= lim.max_rooms_per_address)
        return fail(Refusal::TooManyRooms, "rooms created from this address");
      auto room = std::make_unique<Room>();
      room->name = std::string(name);
      room->creator_address = c.address;
      if (!c.address.empty()) ++rooms_by_address[c.address];
      room->lobby = &lobby;
      // The relay sizes every room; what the creator asks for is not a lock on others.
      room->max_players = lim.max_players_per_room;
      room->ids = IdSpace(lim.id_block, lim.id_reuse_delay);
      it = lobby.rooms.emplace(room->name, std::move(room)).first;
      created = true;
    }
    Room& room = *it->second;
    if (room.members.size() >= room.max_players) return fail(Refusal::RoomFull, name);
    // The snapshot the joiner receives is under a budget of its own, so joining
    // and leaving a full room cannot flood the relay. Its entry in the room's
    // state is a few bytes, never refused, so no filled room locks players out.
    AddressCharge info(c.account);
    const size_t info_bytes = player_bytes(c.nickname);
    const double snapshot = static_cast<double>(room.state_bytes + info_bytes);
    if (!created && !c.snapshots.take(snapshot, lim.snapshot_bytes_per_second, 2.0 * static_cast<double>(room_limit()), now))
      return fail(Refusal::RateLimited, "snapshots over the connection's allowance");

    flush(c);  // anything queued so far belongs to the lobby phase
    flush_streams(room);  // the snapshot below holds the latest states already
    lobby.clients.erase(c.id);
    lobby.list_changed();
    c.phase = Phase::Room;
    c.room = &room;
    c.number = room.next_number++;
    Member joiner;
    joiner.number = c.number;
    joiner.conn = c.id;
    joiner.nickname = c.nickname;
    joiner.info = std::move(info);
    room.members.push_back(std::move(joiner));
    // A room whose master is away (nobody was there to take the role) gets it back with its first player.
    const Member* master = room.member(room.master);
    const bool takes_master = created || !master || master->away;
    if (takes_master) room.master = c.number;
    Member& me = room.members.back();
    recharge(room, me.number, me.info, info_bytes);

    // The joiner's snapshot: players with properties, then every live entity in
    // creation order, then the entities' latest states.
    auto& w = to_self;
    std::vector<fbs::Offset<wire::PlayerInfo>> players;
    for (const auto& m : room.members) players.push_back(player_info(w, m));
    auto room_name = w.text(room.name);
    auto list = w.fb().CreateVector(players);
    auto scene = w.text(room.scene);
    me.token = tokens.issue({lobby.key, room.name, me.number});
    auto token = w.text(me.token);
    w.add_event(ServerEvent::Joined, wire::CreateJoined(w.fb(), room_name, c.number, room.master, created,
                                                        static_cast<uint8_t>(room.max_players), list, scene, token,
                                                        false, grace_ms())
                                         .Union());
    for (const auto& [seq, e] : room.entities) add_created(w, e);
    for (const auto& [seq, e] : room.entities)
      if (!e.state.empty()) add_state(w, e.id, e.state);
    add_id_block(w, room, me, false);

    auto& o = to_others;
    o.add_event(ServerEvent::PlayerEntered, wire::CreatePlayerEntered(o.fb(), player_info(o, me)).Union());
    if (takes_master && !created) o.add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(o.fb(), room.master).Union());
  }

  void on_leave(Conn& c) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::LeaveRoom, Refusal::BadState, -1, "leave while not in a room");
    flush(c);
    leave_room(c);
    to_self.add_event(ServerEvent::Left, wire::CreateLeft(to_self.fb()).Union());
    enter_lobby(c);
  }

  void on_set_properties(Conn& c, const wire::SetProperties& op) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::SetProperties, Refusal::BadState, -1, "not in a room");
    if (op.player() != c.number)
      return refuse(c, ClientOp::SetProperties, Refusal::NotOwnPlayer, -1, "properties of another player");
    Member& me = *c.room->member(c.number);
    const auto* props = op.props();
    if (!props || props->size() == 0) return;
    // Check every entry and the resulting totals before changing anything.
    Props next = me.props;
    for (const auto* p : *props) {
      const auto key = wire::text_of(p->key());
      if (key.empty() || too_long(key, lim.max_name_bytes))
        return refuse(c, ClientOp::SetProperties, Refusal::NameTooLong, -1, "property key empty or too long");
      const auto value = wire::bytes_of(p->value());
      if (auto why = wire::check_value(value, lim.max_properties_bytes); why != Refusal::None)
        return refuse(c, ClientOp::SetProperties, why, -1, key);
      if (value.empty())
        next.erase(std::string(key));
      else
        next[std::string(key)] = wire::Bytes(value.begin(), value.end());
    }
    size_t bytes = 0, snapshot_bytes = player_bytes(me.nickname);
    for (const auto& [k, v] : next) {
      bytes += k.size() + v.size();
      snapshot_bytes += property_bytes(k, v.size());
    }
    if (next.size() > lim.max_property_keys || bytes > lim.max_properties_bytes)
      return refuse(c, ClientOp::SetProperties, Refusal::TooManyProperties, -1, "properties over their limit");
    if (!fits(*c.room, me.number, me.info, snapshot_bytes))
      return refuse(c, ClientOp::SetProperties, Refusal::DataTooLarge, -1, "room state over its budget");
    me.props = std::move(next);
    recharge(*c.room, me.number, me.info, snapshot_bytes);

    auto& o = to_others;
    std::vector<fbs::Offset<wire::Property>> list;
    for (const auto* p : *props)
      list.push_back(wire::CreateProperty(o.fb(), o.text(wire::text_of(p->key())), o.payload(wire::bytes_of(p->value()))));
    auto vec = o.fb().CreateVector(list);
    o.add_event(ServerEvent::PropertiesChanged, wire::CreatePropertiesChanged(o.fb(), c.number, vec).Union());
  }

  void on_create(Conn& c, const wire::Create& op) {
    const NetId id = op.id();
    auto no = [&](Refusal why, std::string_view detail) { refuse(c, ClientOp::Create, why, id, detail); };
    if (c.phase != Phase::Room) return no(Refusal::BadState, "not in a room");
    Room& room = *c.room;
    const auto path = wire::text_of(op.path());
    if (path.empty() || too_long(path, lim.max_name_bytes)) return no(Refusal::NameTooLong, "resource path empty or too long");
    // Every client puts the position and rotation into its physics world, which
    // cannot hold a NaN or an infinity.
    if (const auto* at = op.position(); (at && !finite(*at)) || !std::isfinite(op.rotation()))
      return no(Refusal::Malformed, "position or rotation not finite");
    const auto data = wire::bytes_of(op.data());
    if (auto why = wire::check_value_list(data, lim.max_creation_data_bytes); why != Refusal::None)
      return no(why, "instantiation data");
    if (op.room_entity() && room.master != c.number) return no(Refusal::NotMaster, "room entity from a client that is not master");
    if (room.entities.size() >= lim.max_entities_per_room) return no(Refusal::TooManyEntities, path);
    Member& me = *room.member(c.number);
    const bool had_block = me.ids.end != 0;
    const NetId block_before = me.ids.block_first;
    const PlayerNumber creator = op.room_entity() ? 0 : c.number;
    AddressCharge charge(c.account);
    const size_t bytes = entity_bytes(path, data.size(), 0);
    if (!fits(room, creator, charge, bytes)) return no(Refusal::DataTooLarge, "room state over its budget");
    if (!me.ids.take(id)) return no(Refusal::BadId, "id outside the granted blocks or reused");
    // Moving on to the block granted ahead leaves the current one to its entities.
    if (had_block && me.ids.block_first != block_before) room.ids.release(block_before, clock, room.next_seq);
    room.ids.hold(id);

    EntityRec e;
    e.id = id;
    e.path = std::string(path);
    e.creator = e.owner = creator;
    if (op.position()) e.position = *op.position();
    e.rotation = op.rotation();
    e.stream_on_change = op.stream_on_change();
    e.data.assign(data.begin(), data.end());
    e.charge = std::move(charge);
    const uint64_t seq = room.next_seq++;
    room.by_id[id] = seq;
    EntityRec& kept = room.entities.emplace(seq, std::move(e)).first->second;
    recharge(room, creator, kept.charge, bytes);
    add_created(to_others, kept);
  }

  void on_destroy(Conn& c, const wire::Destroy& op) {
    const NetId id = op.id();
    if (c.phase != Phase::Room) return refuse(c, ClientOp::Destroy, Refusal::BadState, id, "not in a room");
    Room& room = *c.room;
    EntityRec* e = room.entity(id);
    if (!e) return refuse(c, ClientOp::Destroy, Refusal::UnknownEntity, id, "destroy of an unknown entity");
    if (room.controller(*e) != c.number)
      return refuse(c, ClientOp::Destroy, Refusal::NotController, id, "destroy by a client that does not control it");
    erase_entity(room, room.entities.find(room.by_id.at(id)), clock);
    to_others.add_event(ServerEvent::Destroyed, wire::CreateDestroyed(to_others.fb(), id).Union());
  }

  void on_destroy_created(Conn& c) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::DestroyCreated, Refusal::BadState, -1, "not in a room");
    clean_up(*c.room, c.number, clock);
    to_others.add_event(ServerEvent::CreatedDestroyed, wire::CreateCreatedDestroyed(to_others.fb(), c.number).Union());
  }

  void on_send(Conn& c, const wire::Send& op) {
    const NetId id = op.id();
    if (c.phase != Phase::Room) return refuse(c, ClientOp::Send, Refusal::BadState, id, "not in a room");
    const auto name = wire::text_of(op.name());
    if (name.empty() || too_long(name, lim.max_name_bytes))
      return refuse(c, ClientOp::Send, Refusal::NameTooLong, id, "message name empty or too long");
    // A message for an entity that is already gone would be dropped by every client.
    if (!c.room->entity(id)) return refuse(c, ClientOp::Send, Refusal::UnknownEntity, id, name);
    const auto args = wire::bytes_of(op.args());
    if (auto why = wire::check_value_list(args, lim.max_payload_bytes); why != Refusal::None)
      return refuse(c, ClientOp::Send, why, id, name);
    auto add = [&](wire::FrameWriter& w) {
      auto n = w.text(name);
      auto a = w.payload(args);
      w.add_event(ServerEvent::Message, wire::CreateMessage(w.fb(), c.number, id, n, a).Union());
    };
    add(to_others);
    if (op.target() == wire::SendTarget::AllViaServer) add(to_self);
  }

  void on_stream(Conn& c, const wire::Stream& op) {
    const NetId id = op.id();
    if (c.phase != Phase::Room) return refuse(c, ClientOp::Stream, Refusal::BadState, id, "not in a room");
    Room& room = *c.room;
    EntityRec* e = room.entity(id);
    if (!e) return refuse(c, ClientOp::Stream, Refusal::UnknownEntity, id, "stream of an unknown entity");
    if (room.controller(*e) != c.number)
      return refuse(c, ClientOp::Stream, Refusal::NotController, id, "stream from a client that does not control it");
    const auto values = wire::bytes_of(op.values());
    if (auto why = wire::check_value_list(values, lim.max_payload_bytes); why != Refusal::None)
      return refuse(c, ClientOp::Stream, why, id, "stream values");
    // The latest state is kept for late joiners, in its creator's share.
    const size_t bytes = entity_bytes(e->path, e->data.size(), values.size());
    if (!fits(room, e->creator, e->charge, bytes))
      return refuse(c, ClientOp::Stream, Refusal::DataTooLarge, id, "room state over its budget");
    e->state.assign(values.begin(), values.end());
    recharge(room, e->creator, e->charge, bytes);
    stream_changed(room, *e, c.number);
  }

  void on_transfer(Conn& c, const wire::Transfer& op) {
    const NetId id = op.id();
    if (c.phase != Phase::Room) return refuse(c, ClientOp::Transfer, Refusal::BadState, id, "not in a room");
    Room& room = *c.room;
    EntityRec* e = room.entity(id);
    if (!e) return refuse(c, ClientOp::Transfer, Refusal::UnknownEntity, id, "transfer of an unknown entity");
    if (!rules.may_transfer(e->path)) return refuse(c, ClientOp::Transfer, Refusal::NotTransferable, id, e->path);
    if (!room.member(op.owner())) return refuse(c, ClientOp::Transfer, Refusal::UnknownPlayer, id, "new owner not in the room");
    // Only the client that controls an entity hands it over: a taker naming
    // itself could take whatever it touches, and destroy it in the same frame.
    if (room.controller(*e) != c.number)
      return refuse(c, ClientOp::Transfer, Refusal::NotController, id, "transfer from a client that does not control it");
    e->owner = op.owner();
    // Every client, the transferring one included, applies notices in this order.
    for (auto* w : {&to_others, &to_self})
      w->add_event(ServerEvent::OwnerChanged, wire::CreateOwnerChanged(w->fb(), id, e->owner).Union());
  }

  void on_set_master(Conn& c, const wire::SetMaster& op) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::SetMaster, Refusal::BadState, -1, "not in a room");
    Room& room = *c.room;
    // Only the current master hands the role over: a request from any other
    // client would let it take the room's entities.
    if (room.master != c.number) return refuse(c, ClientOp::SetMaster, Refusal::NotMaster, -1, "hand-over from a client that is not master");
    if (const Member* m = room.member(op.player()); !m || m->away)
      return refuse(c, ClientOp::SetMaster, Refusal::UnknownPlayer, -1, "new master not in the room or away");
    room.master = op.player();
    for (auto* w : {&to_others, &to_self})
      w->add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(w->fb(), room.master).Union());
  }

  void on_load_scene(Conn& c, const wire::LoadScene& op) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::LoadScene, Refusal::BadState, -1, "not in a room");
    Room& room = *c.room;
    if (room.master != c.number) return refuse(c, ClientOp::LoadScene, Refusal::NotMaster, -1, "scene from a client that is not master");
    const auto name = wire::text_of(op.name());
    if (too_long(name, lim.max_name_bytes)) return refuse(c, ClientOp::LoadScene, Refusal::NameTooLong, -1, "scene name too long");
    room.scene = std::string(name);
    to_others.add_event(ServerEvent::SceneChanged, wire::CreateSceneChanged(to_others.fb(), to_others.text(name)).Union());
  }

  void on_more_ids(Conn& c) {
    if (c.phase != Phase::Room) return refuse(c, ClientOp::MoreIds, Refusal::BadState, -1, "not in a room");
    Member& me = *c.room->member(c.number);
    // One block ahead at a time, and only once half the current one is used,
    // so no client can drain the room's id space.
    if (me.ids.has_ahead() || me.ids.next - me.ids.block_first < lim.id_block / 2)
      return refuse(c, ClientOp::MoreIds, Refusal::BadState, -1, "id block asked for too early");
    add_id_block(to_self, *c.room, me, true);
  }

  void handle(Conn& c, const wire::Frame& frame, TimePoint now) {
    const ConnId id = c.id;  // c is gone once a handler drops the connection
    const auto* types = frame.ops_type();
    const auto* ops = frame.ops();
    if (!types || !ops) return;
    for (fbs::uoffset_t i = 0; i < types->size(); ++i) {
      const auto type = static_cast<ClientOp>(types->Get(i));
      const void* op = ops->Get(i);
      if (type != ClientOp::Hello && type != ClientOp::Ping && c.phase == Phase::Hello) {
        refuse(c, type, Refusal::BadState, -1, "operation before Hello");
        continue;
      }
      if (!charge_fanout(c, type, op, now)) continue;
      // A Pong too comes after every update the relay took before its Ping, so a ping fences them.
      if (type != ClientOp::Stream && type != ClientOp::Background) streams_before_event(c);
      switch (type) {
        case ClientOp::Hello:
          on_hello(c, *static_cast<const wire::Hello*>(op), now);
          if (!conns.count(id)) return;  // dropped
          break;
        case ClientOp::SetNickname: {
          const auto name = wire::text_of(static_cast<const wire::SetNickname*>(op)->name());
          if (auto why = check_name(name, lim.max_nickname_bytes); why != Refusal::None)
            refuse(c, type, why, -1, "nickname too long, not UTF-8 or holding control characters");
          else
            c.nickname = std::string(name);
          break;
        }
        case ClientOp::JoinRoom: on_join(c, *static_cast<const wire::JoinRoom*>(op), now); break;
        case ClientOp::LeaveRoom: on_leave(c); break;
        case ClientOp::SetProperties: on_set_properties(c, *static_cast<const wire::SetProperties*>(op)); break;
        case ClientOp::Create: on_create(c, *static_cast<const wire::Create*>(op)); break;
        case ClientOp::Destroy: on_destroy(c, *static_cast<const wire::Destroy*>(op)); break;
        case ClientOp::DestroyCreated: on_destroy_created(c); break;
        case ClientOp::Send: on_send(c, *static_cast<const wire::Send*>(op)); break;
        case ClientOp::Stream: on_stream(c, *static_cast<const wire::Stream*>(op)); break;
        case ClientOp::Transfer: on_transfer(c, *static_cast<const wire::Transfer*>(op)); break;
        case ClientOp::SetMaster: on_set_master(c, *static_cast<const wire::SetMaster*>(op)); break;
        case ClientOp::LoadScene: on_load_scene(c, *static_cast<const wire::LoadScene*>(op)); break;
        case ClientOp::Background: {
          const auto* b = static_cast<const wire::Background*>(op);
          c.background = b->on();
          c.background_timeout = std::min(Millis(b->timeout_ms()), lim.max_background_timeout);
          break;
        }
        case ClientOp::Ping:
          to_self.add_event(ServerEvent::Pong,
                            wire::CreatePong(to_self.fb(), static_cast<const wire::Ping*>(op)->stamp()).Union());
          break;
        case ClientOp::MoreIds: on_more_ids(c); break;
        case ClientOp::Rejoin: on_rejoin(c, *static_cast<const wire::Rejoin*>(op), now); break;
        case ClientOp::NONE:
        default: refuse(c, type, Refusal::Malformed, -1, "unknown operation"); break;
      }
    }
  }

  void receive(ConnId id, std::span<const uint8_t> message, TimePoint now) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    clock = now;
    ++stats.messages_in;
    stats.bytes_in += message.size();
    c.last_heard = now;
    if (c.rejoined) confirm_rejoin(c);
    if (!c.frames.take(1, lim.frames_per_second, lim.frame_burst, now)) {
      // A flooding client gets no answer: answering would feed the flood.
      ++stats.refusals[static_cast<size_t>(Refusal::RateLimited)];
      sink.refused(c.id, Refusal::RateLimited, "frames");
      return;
    }
    const Refusal read = reader.read(message);
    if (read == Refusal::ProtocolMismatch) {
      ++stats.refusals[static_cast<size_t>(read)];
      sink.refused(c.id, read, "protocol version");
      return drop(id, cc::kProtocolMismatch, "protocol version not supported", now);
    }
    if (read != Refusal::None) {
      refuse(c, ClientOp::NONE, read, -1, "frame failed verification");
      flush(c);
      if (++c.malformed >= lim.max_malformed) drop(id, cc::kPolicy, "too many malformed frames", now);
      return;
    }
    fanout_bytes = 0;
    size_t op_count = 0;
    for (const auto* f : reader.frames()) op_count += f->ops_type() ? f->ops_type()->size() : 0;
    stats.frames_in += reader.frames().size();
    if (!c.ops.take(static_cast<double>(op_count), lim.ops_per_second, lim.op_burst, now)) {
      ++stats.refusals[static_cast<size_t>(Refusal::RateLimited)];
      sink.refused(c.id, Refusal::RateLimited, "operations");
      return;
    }
    for (const auto* f : reader.frames()) {
      handle(c, *f, now);
      if (!conns.count(id)) {
        to_self.reset();
        to_others.reset();
        return;
      }
    }
    // When all that waits in the room is the sender's own, it joins the sender's frame to the
    // others now: they are its recipients, and held back it would cost a frame of its own.
    if (c.room && !c.room->streamed.empty() && c.room->streamed_by == c.number) {
      gather_streams(*c.room);
      if (!gathered.empty()) gathered.write(to_others);
    }
    flush(c);
  }

  void tick(TimePoint now) {
    clock = now;
    flush_all_streams();
    struct Late {
      ConnId id;
      uint16_t code;
      const char* why;
      bool keep_seat;  // went silent without a word, rather than stayed away longer than it said it would
    };
    std::vector<Late> late;
    for (const auto& [id, c] : conns) {
      // Pings keep a connection alive but do not stand in for Hello: without a
      // deadline from connect, a client could hold a connection for ever and say nothing.
      if (c.phase == Phase::Hello) {
        if (now - c.opened > lim.hello_timeout) late.push_back({id, cc::kIdleTimeout, "no Hello in time", false});
        continue;
      }
      // A client in the background is kept for the timeout it asked for (bounded by
      // the relay's), longer or shorter than the idle timeout.
      if (c.background && now - c.last_heard > c.background_timeout)
        late.push_back({id, cc::kBackgroundTimeout, "background timeout", false});
      else if (!c.background && now - c.last_heard > lim.idle_timeout)
        late.push_back({id, cc::kIdleTimeout, "idle timeout", true});
    }
    // A client that went silent lost its connection rather than left: its seat waits.
    for (const auto& l : late) {
      sink.close(l.id, l.code, l.why);
      forget(l.id, now, l.keep_seat);
    }
    end_seats_past_grace(now);

    // Room-list changes coalesce: each lobby client gets the latest list at most
    // once an interval, so join and leave traffic is not multiplied by the lobby's size.
    for (auto& [key, lobby] : lobbies) {
      if (!lobby->list_behind) continue;
      lobby->list_behind = false;
      wire::SharedBytes frame;
      for (ConnId id : lobby->clients) {
        Conn& c = conns.at(id);
        if (c.list_version == lobby->list_version) continue;
        if (now - c.list_sent < lim.room_list_interval) {
          lobby->list_behind = true;
          continue;
        }
        if (!frame) {
          wire::FrameWriter w(512);
          add_room_list(w, *lobby);
          frame = w.finish_shared(Side::Relay);
        }
        send(id, frame);
        c.list_version = lobby->list_version;
        c.list_sent = now;
      }
    }
  }
};

Core::Core(Config config, Rules rules, Sink& sink) : config_(std::move(config)) {
  impl_ = std::make_unique<Impl>(*this, std::move(rules), sink);
}

Core::~Core() = default;

ConnId Core::open(TimePoint now, std::string_view address) {
  const ConnId id = impl_->next_conn++;
  Conn c;
  c.id = id;
  c.address = std::string(address);
  c.opened = c.last_heard = now;
  c.frames.tokens = config_.limits.frame_burst;
  c.ops.tokens = config_.limits.op_burst;
  c.fanout.tokens = config_.limits.fanout_burst_bytes;
  c.snapshots.tokens = 2.0 * static_cast<double>(impl_->room_limit());
  c.frames.last = c.ops.last = c.fanout.last = c.snapshots.last = now;
  c.account = impl_->account_for(address);
  impl_->conns.emplace(id, std::move(c));
  return id;
}

void Core::receive(ConnId conn, std::span<const uint8_t> message, TimePoint now) { impl_->receive(conn, message, now); }

void Core::closed(ConnId conn, TimePoint now) { impl_->forget(conn, now); }

void Core::lost(ConnId conn, TimePoint now) { impl_->forget(conn, now, true); }

void Core::tick(TimePoint now) { impl_->tick(now); }

void Core::flush_streams() { impl_->flush_all_streams(); }

bool Core::streams_waiting() const { return !impl_->streaming_rooms.empty(); }

void Core::shutdown(uint16_t code, std::string_view reason) {
  std::vector<ConnId> ids;
  for (const auto& [id, c] : impl_->conns) ids.push_back(id);
  for (ConnId id : ids) impl_->drop(id, code, reason, TimePoint{});
}

std::vector<RegionStats> Core::region_stats() const {
  std::vector<RegionStats> out;
  for (const auto& r : config_.regions) out.push_back(RegionStats{r, 0, 0, 0});
  for (const auto& [key, lobby] : impl_->lobbies) {
    for (auto& rs : out) {
      if (rs.region != lobby->region) continue;
      rs.rooms += lobby->rooms.size();
      for (const auto& [name, room] : lobby->rooms) rs.players += room->members.size();
      rs.lobby_clients += lobby->clients.size();
    }
  }
  return out;
}

size_t Core::connections() const { return impl_->conns.size(); }

}  // namespace arena::relay

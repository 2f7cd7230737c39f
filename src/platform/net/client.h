// The game's side of the relay: one Client per game instance.
//
// Calls are made on the game's main thread. Network input is taken from the
// transport and handed to the Listener only inside service(), which the main
// loop calls once per frame before the game's own updates; outgoing operations
// are batched and sent at the send rate, state streams are collected at the
// stream rate. During a synchronized scene load (load_scene ... scene_loaded)
// incoming events wait.
//
// The connection is kept alive both ways: a Ping goes out at least every
// ping_interval whatever else is sent, and the relay answers each with a Pong, so
// silence from the relay for the client timeout means it is gone. Values from
// the relay that hold a NaN or an infinity (positions, stream values, message
// arguments, instantiation data) are dropped before the game sees them, with a
// throttled log line. What this client applied at once and the relay then
// refused is put back: a creation is taken away, a transfer returns to the owner
// the relay last announced, a destroy brings the entity back as it was.
//
// A connection that breaks in a room (no close asked for by either side) is not
// the end of the match: the client is Reconnecting (still in_room(), sending
// nothing) and opens new connections with backoff until the relay's grace
// period for its seat is over; the first that gets through claims the seat with
// the token of the last Joined and finds the room as the relay has it now: the
// players and entities it missed come and go through the usual events, its own
// entities stay its own. Only when that fails does on_disconnected come.
//
//   connection   connect, disconnect, state, state_name, connected, in_lobby, in_room
//   lobby        room_list, set_nickname, join_or_create, leave_room
//   players      players, local_player, others, player, next_player, set_properties
//   entities     create, find, entities, controls, send, transfer, destroy, destroy_created
//   master       is_master, master, request_master
//   scenes       load_scene, scene_loaded, scene
//   settings     settings, set_send_rate, set_stream_rate, set_stream_resend, set_stream_refresh,
//                set_background_timeout,
//                set_sync_scene_loading, set_background
#pragma once
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/id_index.h"
#include "platform/net/listener.h"
#include "platform/net/log_throttle.h"
#include "platform/net/records.h"
#include "platform/net/regions.h"
#include "platform/net/transport.h"
#include "platform/net/value.h"

namespace arena::wire {
enum class ServerEvent : uint8_t;
}

namespace plat::net {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

enum class LogLevel { Info, Warn, Error };
using LogFn = std::function<void(LogLevel, std::string_view)>;

class Client {
 public:
  Client(TransportFactory transports, RegionMap regions);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void set_listener(Listener* listener) { listener_ = listener; }
  // Runs just before each reconnection attempt (the game hosts its own relay there when the one
  // it played on has gone).
  void set_before_reconnect(std::function<void()> f) { before_reconnect_ = std::move(f); }
  // Where the library's own log lines go (default: warnings and errors to stderr).
  void set_log(LogFn log) { log_ = std::move(log); }

  // Takes what the transport received, dispatches events, writes streams and
  // sends what is due. `now` is injected so tests step time exactly.
  void service(TimePoint now);
  void service() { service(Clock::now()); }
  // The time of the last service (or background change): the library's clock.
  TimePoint now() const { return conn_.now; }

  // ---- connection
  // Connects to the region's relay; clients meet only others with the same
  // application version. On success the client enters the lobby by itself.
  bool connect(std::string_view region, std::string_view app_version);
  // The disconnected event follows.
  void disconnect();
  State state() const { return conn_.state; }
  const char* state_name() const { return net::state_name(conn_.state); }
  // The relay accepted this client (lobby, joining, in a room or leaving).
  bool connected() const;
  bool in_lobby() const { return conn_.state == State::JoinedLobby; }
  // In a room, or reconnecting to its seat in it.
  bool in_room() const { return conn_.state == State::Joined || conn_.state == State::Reconnecting; }
  bool reconnecting() const { return conn_.state == State::Reconnecting; }
  const std::string& region() const { return conn_.region; }
  // Round trip of the last keep-alive, in milliseconds; negative before the first.
  double round_trip_ms() const { return conn_.rtt_ms; }

  // ---- lobby
  // Name and player count of each room of the lobby (empty outside the lobby).
  const std::vector<RoomInfo>& room_list() const;
  // Applies to rooms joined afterwards.
  void set_nickname(std::string_view name);
  const std::string& nickname() const { return conn_.nickname; }
  // Joins the room of the lobby, creating it when it does not exist. Followed
  // by on_joined_room (and on_created_room), or on_join_failed.
  bool join_or_create(std::string_view room, int max_players = 12);
  // Followed by on_left_room; the client goes back to the lobby.
  bool leave_room();
  const std::string& room_name() const { return room_.name; }

  // ---- players (of the current room)
  // Every player, this client's included, in player-number order.
  std::vector<const Player*> players() const;
  std::vector<const Player*> others() const;
  const Player* local_player() const;
  const Player* player(PlayerNumber number) const;
  // The player with the next higher number, else the lowest; 0 when the room is empty.
  PlayerNumber next_player(PlayerNumber after) const;
  // Applied here at once, then relayed; a Null value deletes the key. Reaches
  // the others (and later joiners) before any entity this client creates later.
  bool set_properties(const Properties& changes);

  // ---- entities
  // Creates a networked entity on every client of the room, now and for later
  // joiners. This client's copy exists, and its creation step (on_instantiate)
  // has run, when the call returns. Returns the network id, or kNoId.
  NetId create(std::string_view path, plat::Vec3 position, float rotation, const ValueList& data,
               CreateOptions options = {});
  // nullptr when the entity does not exist on this client.
  const Entity* find(NetId id) const;
  // Every entity, in creation order.
  std::vector<const Entity*> entities() const;
  // This client decides for the entity: it owns it, or nobody present owns it and this client is master.
  bool controls(const Entity& e) const;
  bool controls(NetId id) const;
  // From now on this client sends the entity's stream only when its values differ from the last
  // ones it sent, when it has just come to control the entity, and in the resends the settings ask
  // for (stream_resend, stream_refresh), when it controls the entity; the relay keeps the latest for
  // later joiners. A setting of this client's copy, as CreateOptions::stream_on_change is of the
  // creation.
  void set_stream_on_change(NetId id, bool on);
  // A message to every copy of the entity. Target::All runs on this client at
  // once; Target::AllViaServer when the relay returns it. False (and dropped)
  // when the entity does not exist here.
  bool send(NetId id, std::string_view name, Target target, const ValueList& args);
  // Takes effect here at once; the relay's order of notices decides on every client.
  bool transfer(NetId id, PlayerNumber new_owner);
  // Destroys an entity this client controls, on every client. False when it does not control it.
  // Should the relay refuse it, the entity comes back here as it was (on_instantiate again),
  // standing at `stood_at` / `rotation` (world units, degrees) when given, else where it was created.
  bool destroy(NetId id);
  bool destroy(NetId id, plat::Vec3 stood_at, float rotation);
  // Destroys every entity this player created; what it holds through transfers returns to the creators.
  bool destroy_created();

  // ---- master client
  bool is_master() const { return in_room() && room_.master == room_.me; }
  PlayerNumber master() const { return room_.master; }
  // Asks that `player` become master; the relay honours it only from the current master.
  bool request_master(PlayerNumber player);

  // ---- scenes
  // Synchronized scene load: on_load_scene(scene) follows at once and incoming
  // events wait until scene_loaded(); the master client of a room with
  // synchronized loading also publishes the scene to the room.
  void load_scene(std::string_view scene);
  void scene_loaded();
  bool loading_scene() const { return holding_; }
  const std::string& scene() const { return scene_; }

  // ---- settings
  const Settings& settings() const { return settings_; }
  void set_send_rate(double per_second);
  void set_stream_rate(double per_second);
  // Of a stream sent on change (Settings): seconds within which a change goes out once more, and
  // seconds between resends while the values stay; 0 (or less): no such resend. At most a day.
  void set_stream_resend(double seconds) { settings_.stream_resend = seconds > 0 ? std::min(seconds, 86400.0) : 0; }
  void set_stream_refresh(double seconds) { settings_.stream_refresh = seconds > 0 ? std::min(seconds, 86400.0) : 0; }
  void set_background_timeout(double seconds);
  void set_sync_scene_loading(bool on) { settings_.sync_scene_loading = on; }
  void set_client_timeout(double seconds) { settings_.client_timeout = seconds; }
  // The application went to (true) or came back from (false) the background.
  // Coming back after more than the background timeout disconnects (BackgroundTimeout).
  void set_background(bool in_background, TimePoint now);
  void set_background(bool in_background) { set_background(in_background, Clock::now()); }

  // Messages dropped because their entity did not exist here.
  uint64_t dropped_messages() const { return dropped_messages_; }

 private:
  struct Event;
  class Events;
  class Intake;
  struct Slot;
  class Out;
  struct Ping {
    uint32_t stamp = 0;  // milliseconds of the client's clock, echoed in the Pong
    uint64_t serial = 0;
  };

  // The link to the relay: the transport and what goes over it, the client's state and clock, the
  // keep-alive, and the reconnection to a kept seat.
  struct Connection {
    std::unique_ptr<Transport> transport;
    struct Dying {
      std::unique_ptr<Transport> transport;
      TimePoint since;
    };
    std::vector<Dying> dying;  // let go of, until they report their end
    std::unique_ptr<Out> out;  // the frame being batched and the reader of relay messages
    std::vector<TransportEvent> polled;

    State state = State::Disconnected;
    bool welcomed = false;
    bool closing_by_client = false;
    std::string region, app_version, nickname;
    std::vector<RoomInfo> room_list;

    std::deque<Ping> pings;  // sent, not answered yet, oldest first
    uint64_t ping_serial = 0;
    TimePoint now{};
    TimePoint next_send{}, next_stream{}, last_ping{}, last_heard{}, last_service{};
    bool in_background = false;
    TimePoint background_since{};
    double rtt_ms = -1;
    // Reconnecting: the cause of the break, the seat's deadline, the attempts so far.
    Cause lost_cause = Cause::None;
    TimePoint rejoin_until{}, next_attempt{}, attempt_started{};
    int attempts = 0;
    uint64_t jitter = 0;
  };

  // The network ids the relay granted this seat: [next, end), then [ahead_first, ahead_end).
  struct IdBlocks {
    NetId next = 0, end = 0, block_first = 0, ahead_first = 0, ahead_end = 0;
    int32_t block_size = 0;
    bool asked = false;
    // The next id, kNoId when none is left.
    NetId take();
    // A block came: the current one when it is used up, else the one ahead.
    void granted(NetId first, int32_t count);
    // A rejoin: the relay repeats the block it granted ahead, if it holds one.
    void forget_ahead();
    // Half the block is used and none is ahead or asked for: time to ask the relay for more.
    bool want_more() const;
  };

  // The room as this client knows it (client_room.cpp).
  struct RoomState {
    std::string name;
    std::string token;  // claims this seat back over a new connection; a secret, never logged
    double grace = 0;   // seconds the relay keeps the seat after the connection breaks
    PlayerNumber me = 0;
    PlayerNumber master = 0;
    std::map<PlayerNumber, Player> players;
    // The entities, in creation order (rising seq), and by network id.
    std::vector<std::unique_ptr<Slot>> slots;
    IdIndex<Slot> by_id;
    std::vector<NetId> streaming;  // write_streams: the entities this client controls
    // Destroys this client applied and the relay has neither refused nor settled yet: the entity as
    // it was, to bring back on a refusal. A Ping sent after the destroy settles it when its Pong
    // comes back (the relay answers in order, so a refusal would have come first).
    struct Unsettled {
      std::unique_ptr<Slot> slot;
      uint64_t settled_by = 0;  // serial of the Ping sent after it; 0 until one is sent
    };
    std::unordered_map<NetId, Unsettled> unsettled;
    bool unsettled_unmarked = false;  // a destroy waits for a Ping to follow it
    uint64_t next_seq = 1;
    std::string scene;
    IdBlocks ids;
    std::vector<NetId> unsent_creates;  // created here since the last send: their Create still waits in Out

    // Out of the room: everything of it forgotten (the creation order goes on counting).
    void forget();
  };

  // A closed event with this cause, queued.
  void queue_closed(Cause cause);
  void receive(const std::vector<uint8_t>& message);
  // Logs an event the intake refused, as its `failure` and `detail` say.
  void drop_event(arena::wire::ServerEvent kind, Intake& intake);
  void drop_event(arena::wire::ServerEvent kind, const char* failure, std::string_view detail);
  // Reconnection (client_rejoin.cpp): whether a close with this cause leaves the seat to come back to.
  bool may_rejoin(Cause cause) const;
  void begin_reconnect(Cause cause);
  // Opens the next connection when it is due; gives up past the seat's grace.
  void service_reconnect();
  void end_reconnect(Cause cause);
  void send_rejoin();
  // Lets the transport go as a broken link (no close: the seat waits) and keeps it until it has
  // reported its end, so nothing of it is in flight when it is destroyed.
  void let_go();
  void bury_dead();
  // A game that stood still for seconds (stopped, suspended) cannot trust its link: what the relay
  // said meanwhile may never come. It reconnects to its seat at once.
  void check_stall(TimePoint now);
  void take_transport_events();
  void dispatch();
  // One event to the room and the game: the handler of its kind.
  void apply(Event& ev);
  void on_closed(Cause cause);
  void on_welcome();
  void on_room_list(Event& ev);
  void on_join_failed(const Event& ev);
  void on_joined(Event& ev);
  // The seat is back: the room as the relay has it now, told to the game as the changes it missed.
  void on_rejoined(Event& ev);
  void on_left();
  void on_player_entered(Event& ev);
  void on_player_left(const Event& ev);
  void on_properties_changed(const Event& ev);
  void on_player_away(const Event& ev);
  void on_master_changed(const Event& ev);
  void on_created(Event& ev);
  void on_destroyed(const Event& ev);
  void on_created_destroyed(const Event& ev);
  void on_message(const Event& ev);
  void on_stream_state(const Event& ev);
  void on_owner_changed(const Event& ev);
  void on_pong(uint32_t stamp);
  void on_scene_changed(const Event& ev);
  void on_refused(const Event& ev);
  Listener& listener() { return listener_ ? *listener_ : null_listener_; }
  void clean_up(PlayerNumber p);
  void forget_room() { room_.forget(); }
  void write_streams();
  // Sends what is queued; a Ping goes last when `keep_alive` or a destroy waits to be settled.
  void flush(bool keep_alive = false);
  void add_ping();
  bool destroy_slot(NetId id, const plat::Vec3* stood_at, float rotation);
  // A refused destroy: the entity as it was, back in its place among the others.
  void bring_back(std::unique_ptr<Slot> s);
  void undo_transfer(NetId id);
  void log(LogLevel level, std::string_view text) const;
  // A line about bad input or output that may come once per message: throttled per kind.
  void log_flood(LogLevel level, std::string_view kind, std::string_view text);
  bool can_send() const;
  void queue_background(bool on);
  Slot* slot(NetId id) const { return room_.by_id.find(id); }
  Slot& add_slot(std::unique_ptr<Slot> s);
  std::unique_ptr<Slot> take_slot(NetId id);
  void maybe_ask_ids();
  Cause cause_of_close(uint16_t code) const;

  TransportFactory transports_;
  RegionMap regions_;
  Listener* listener_ = nullptr;
  Listener null_listener_;
  LogFn log_;
  std::function<void()> before_reconnect_;
  Settings settings_;

  Connection conn_;
  RoomState room_;
  std::unique_ptr<Events> events_;  // received, waiting for dispatch
  ValueList stream_values_;         // the stream update being applied, decoded

  // Scenes.
  bool holding_ = false;
  bool dispatching_ = false;  // dispatch() is under way: a call from a listener leaves it to that one
  std::string scene_, loading_;

  uint64_t dropped_messages_ = 0;
  LogThrottle flood_;
};

}  // namespace plat::net

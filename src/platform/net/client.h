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
//   settings     settings, set_send_rate, set_stream_rate, set_background_timeout,
//                set_sync_scene_loading, set_background
#pragma once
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
struct StreamStates;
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
  TimePoint now() const { return now_; }

  // ---- connection
  // Connects to the region's relay; clients meet only others with the same
  // application version. On success the client enters the lobby by itself.
  bool connect(std::string_view region, std::string_view app_version);
  // The disconnected event follows.
  void disconnect();
  State state() const { return state_; }
  const char* state_name() const { return net::state_name(state_); }
  // The relay accepted this client (lobby, joining, in a room or leaving).
  bool connected() const;
  bool in_lobby() const { return state_ == State::JoinedLobby; }
  // In a room, or reconnecting to its seat in it.
  bool in_room() const { return state_ == State::Joined || state_ == State::Reconnecting; }
  bool reconnecting() const { return state_ == State::Reconnecting; }
  const std::string& region() const { return region_; }
  // Round trip of the last keep-alive, in milliseconds; negative before the first.
  double round_trip_ms() const { return rtt_ms_; }

  // ---- lobby
  // Name and player count of each room of the lobby (empty outside the lobby).
  const std::vector<RoomInfo>& room_list() const;
  // Applies to rooms joined afterwards.
  void set_nickname(std::string_view name);
  const std::string& nickname() const { return nickname_; }
  // Joins the room of the lobby, creating it when it does not exist. Followed
  // by on_joined_room (and on_created_room), or on_join_failed.
  bool join_or_create(std::string_view room, int max_players = 12);
  // Followed by on_left_room; the client goes back to the lobby.
  bool leave_room();
  const std::string& room_name() const { return room_name_; }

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
  // ones it sent (when it controls the entity); the relay keeps the latest for later joiners. A
  // setting of this client's copy, as CreateOptions::stream_on_change is of the creation.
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
  bool is_master() const { return in_room() && master_ == me_; }
  PlayerNumber master() const { return master_; }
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
  struct Slot;
  class Out;
  struct Ping {
    uint32_t stamp = 0;  // milliseconds of the client's clock, echoed in the Pong
    uint64_t serial = 0;
  };

  // A closed event with this cause, queued.
  void queue_closed(Cause cause);
  void receive(const std::vector<uint8_t>& message);
  // Queues one stream update per entity of the event, or none when its ends and ids disagree.
  void receive_stream_states(const arena::wire::StreamStates& s);
  // Reconnection (client_rejoin.cpp): whether a close with this cause leaves the seat to come back to.
  bool may_rejoin(Cause cause) const;
  void begin_reconnect(Cause cause);
  // Opens the next connection when it is due; gives up past the seat's grace.
  void service_reconnect();
  // The seat is back: the room as the relay has it now, told to the game as the changes it missed.
  void rejoined(Event& ev);
  void end_reconnect(Cause cause);
  void send_rejoin();
  // Lets the transport go as a broken link (no close: the seat waits) and keeps it until it has
  // reported its end, so nothing of it is in flight when it is destroyed.
  void let_go();
  void bury_dead();
  // A game that stood still for seconds (stopped, suspended) cannot trust its link: what the relay
  // said meanwhile may never come. It reconnects to its seat at once.
  void check_stall(TimePoint now);
  void dispatch();
  void apply(Event& ev);
  void on_closed(Cause cause);
  void clean_up(PlayerNumber p);
  void forget_room();
  void write_streams();
  // Sends what is queued; a Ping goes last when `keep_alive` or a destroy waits to be settled.
  void flush(bool keep_alive = false);
  void add_ping();
  void on_pong(uint32_t stamp);
  bool destroy_slot(NetId id, const plat::Vec3* stood_at, float rotation);
  // A refused destroy: the entity as it was, back in its place among the others.
  void bring_back(std::unique_ptr<Slot> s);
  void undo_transfer(NetId id);
  void log(LogLevel level, std::string_view text) const;
  // A line about bad input or output that may come once per message: throttled per kind.
  void log_flood(LogLevel level, std::string_view kind, std::string_view text);
  bool can_send() const;
  void queue_background(bool on);
  Slot* slot(NetId id) const { return by_id_.find(id); }
  Slot& add_slot(std::unique_ptr<Slot> s);
  std::unique_ptr<Slot> take_slot(NetId id);
  NetId take_id();
  void maybe_ask_ids();
  Cause cause_of_close(uint16_t code) const;

  TransportFactory transports_;
  RegionMap regions_;
  Listener* listener_ = nullptr;
  Listener null_listener_;
  LogFn log_;
  std::function<void()> before_reconnect_;

  std::unique_ptr<Transport> transport_;
  struct Dying {
    std::unique_ptr<Transport> transport;
    TimePoint since;
  };
  std::vector<Dying> dying_;  // let go of, until they report their end
  std::unique_ptr<Out> out_;
  std::unique_ptr<Events> events_;  // received, waiting for dispatch
  std::vector<TransportEvent> polled_;

  State state_ = State::Disconnected;
  bool welcomed_ = false;
  bool closing_by_client_ = false;
  std::string region_, app_version_, nickname_;
  std::vector<RoomInfo> room_list_;

  // Room.
  std::string room_name_;
  std::string token_;  // claims this seat back over a new connection; a secret, never logged
  double grace_ = 0;   // seconds the relay keeps the seat after the connection breaks
  PlayerNumber me_ = 0;
  PlayerNumber master_ = 0;
  std::map<PlayerNumber, Player> players_;
  // The entities, in creation order (rising seq), and by network id.
  std::vector<std::unique_ptr<Slot>> slots_;
  IdIndex<Slot> by_id_;
  std::vector<NetId> streaming_;  // write_streams: the entities this client controls
  // Destroys this client applied and the relay has neither refused nor settled yet: the entity as
  // it was, to bring back on a refusal. A Ping sent after the destroy settles it when its Pong
  // comes back (the relay answers in order, so a refusal would have come first).
  struct Unsettled {
    std::unique_ptr<Slot> slot;
    uint64_t settled_by = 0;  // serial of the Ping sent after it; 0 until one is sent
  };
  std::unordered_map<NetId, Unsettled> unsettled_;
  bool unsettled_unmarked_ = false;  // a destroy waits for a Ping to follow it
  std::deque<Ping> pings_;           // sent, not answered yet, oldest first
  uint64_t ping_serial_ = 0;
  uint64_t next_seq_ = 1;
  std::string room_scene_;

  // Network ids granted by the relay: [next_id_, id_end_), then [ahead_first_, ahead_end_).
  NetId next_id_ = 0, id_end_ = 0, block_first_ = 0, ahead_first_ = 0, ahead_end_ = 0;
  int32_t block_size_ = 0;
  bool ids_asked_ = false;

  // Scenes.
  bool holding_ = false;
  bool dispatching_ = false;  // dispatch() is under way: a call from a listener leaves it to that one
  std::string scene_, loading_;

  Settings settings_;
  TimePoint now_{};
  TimePoint next_send_{}, next_stream_{}, last_ping_{}, last_heard_{};
  bool in_background_ = false;
  TimePoint background_since_{};
  double rtt_ms_ = -1;
  // Reconnecting: the cause of the break, the seat's deadline, the attempts so far.
  Cause lost_cause_ = Cause::None;
  TimePoint rejoin_until_{}, next_attempt_{}, attempt_started_{};
  int attempts_ = 0;
  TimePoint last_service_{};
  std::vector<NetId> unsent_creates_;  // created here since the last send: their Create still waits in Out
  uint64_t jitter_ = 0;
  uint64_t dropped_messages_ = 0;
  LogThrottle flood_;
};

}  // namespace plat::net

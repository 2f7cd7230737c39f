// Core::Impl: the state behind Core and every rule that sends or charges.
// Private to the core's files; each part of it is defined in the file named
// below, and the few it calls for every operation are defined here inline.
//
//   events.cpp      output to the sink, refusals, and the events every part writes
//   streams.cpp     stream updates gathered per room and flushed with their frame
//   admission.cpp   open, Hello, address accounts, lobbies, JoinRoom
//   departure.cpp   a seat ended: LeaveRoom, a closed connection, clean-up
//   rejoin.cpp      seats kept for a rejoin: away, grace, Rejoin
//   ops.cpp         the handlers of the operations a player sends in its room
//   core.cpp        receive (reader, allowances, dispatch) and tick (timeouts, room lists)
#pragma once
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay/core/core.h"
#include "relay/core/records.h"
#include "relay/core/seats.h"
#include "relay/wire/ops.h"

namespace arena::relay {

namespace ev = wire::events;

struct Core::Impl {
  using Conn = detail::Conn;
  using Room = detail::Room;
  using Lobby = detail::Lobby;
  using Member = detail::Member;
  using EntityRec = detail::EntityRec;
  using Props = detail::Props;
  using Phase = detail::Phase;
  using Refusal = wire::Refusal;
  using ClientOp = wire::ClientOp;

  Impl(Core& core, Rules r, Sink& s)
      : cfg(core.config_),
        lim(core.config_.limits),
        stats(core.stats_),
        rules(std::move(r)),
        sink(s),
        reader(wire::ReaderLimits{lim.max_message_bytes, lim.max_ops_per_frame}) {}

  const Config& cfg;
  const Limits& lim;
  Stats& stats;
  Rules rules;
  Sink& sink;
  wire::ops::OpsReader reader;
  std::unordered_map<ConnId, Conn> conns;
  std::map<std::string, std::unique_ptr<Lobby>> lobbies;     // key: region '\n' app version
  std::unordered_map<std::string, size_t> rooms_by_address;  // live rooms each address created
  ConnId next_conn = 1;
  TimePoint clock{};                                                  // time of the call being handled
  std::unordered_map<std::string, std::weak_ptr<Account>> addresses;  // room state by client address
  SeatTokens tokens;                                                  // of every seat, kept or in use
  size_t fanout_bytes = 0;                                            // charged so far for the message being handled

  // Output of the message being handled: for the sender, and for the others of its room.
  wire::FrameWriter to_self, to_others;
  // Stream flushes: rooms with stream updates waiting, and the room-wide frame they go out in.
  std::vector<Room*> streaming_rooms;
  wire::GatheredStreams gathered;
  wire::FrameWriter to_room;

  // ------------------------------------------------------ output (events.cpp)

  void send(ConnId to, const wire::SharedBytes& frame) {
    ++stats.frames_out;
    stats.bytes_out += frame->size();
    sink.send(to, frame);
  }
  void send_room(Room& room, const wire::SharedBytes& frame, ConnId except) {
    for (const auto& m : room.members)
      if (m.conn != except && !m.away) send(m.conn, frame);
  }
  // Sends what the current message produced: to the sender first, then to the
  // other members of the sender's room as it is now.
  void flush(Conn& c);
  // Counts the refusal, tells the sink, and answers the sender with Refused.
  void refuse(Conn& c, ClientOp op, Refusal why, NetId id, std::string_view detail);
  // Counts a refusal the sender is not answered for (a flood, a connection about to go).
  void count_refusal(Conn& c, Refusal why, std::string_view detail);
  void drop(ConnId id, uint16_t code, std::string_view reason, TimePoint now);

  static void add_created(wire::FrameWriter& w, const EntityRec& e);
  static void add_room_list(wire::FrameWriter& w, const Lobby& lobby);
  static void add_player_entered(wire::FrameWriter& w, const Member& m);
  static void add_master_changed(wire::FrameWriter& w, PlayerNumber master);
  // A joiner's snapshot: Joined with the players and their properties, then
  // every live entity in creation order, then the entities' latest states.
  void add_joined(wire::FrameWriter& w, const Room& room, const Member& me, bool created, bool rejoined) const;
  // Grants the member a block of the room's ids; a room whose blocks are all held grants none.
  void add_id_block(wire::FrameWriter& w, Room& room, Member& m, bool ahead);

  // --------------------------------------------------- streams (streams.cpp)

  void stream_changed(Room& room, EntityRec& e, PlayerNumber by) {
    if (!e.stream_pending) {
      e.stream_pending = true;
      if (room.streamed.empty()) streaming_rooms.push_back(&room);
      room.streamed.push_back(e.id);
    }
    room.streamed_by = room.streamed_by == 0 || room.streamed_by == by ? by : -1;
  }
  // Moves the room's waiting updates into `gathered`; returns the one player they came from, or -1.
  PlayerNumber gather_streams(Room& room);
  // Sends the room's waiting updates to its members; a member that sent all of them gets none.
  void flush_streams(Room& room);
  void flush_all_streams();
  // Before an operation of `c` that may make an event in its room: the updates waiting go out first.
  void streams_before_event(Conn& c);
  // When all that waits in the sender's room is its own, it joins the sender's frame to the others.
  void streams_with_frame(Conn& c);

  // ------------------------------------------------------------- budgets

  // Charges an operation's fan-out to its sender before it is handled; refuses
  // it when the message's fan-out or the sender's allowance would be passed.
  bool charge_fanout(Conn& c, const wire::ops::Any& op, TimePoint now);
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
  static Room::Entities::iterator erase_entity(Room& room, Room::Entities::iterator it, TimePoint now) {
    recharge(room, it->second.creator, it->second.charge, 0);
    return room.erase_entity(it, now);
  }
  // Whether a connection's allowance covers a snapshot of `bytes` now (taken when it does).
  bool take_snapshot(Conn& c, size_t bytes, TimePoint now) {
    return c.snapshots.take(static_cast<double>(bytes), lim.snapshot_bytes_per_second,
                            2.0 * static_cast<double>(room_limit()), now);
  }

  // ------------------------------------------------ admission (admission.cpp)

  // The room-state account of an address, shared by its connections and by
  // whatever they created while it lives.
  std::shared_ptr<Account> account_for(std::string_view address);
  Lobby& lobby_for(std::string_view region, std::string_view version);
  // A client entering the lobby gets the room list at once; later changes wait for the tick.
  void enter_lobby(Conn& c);
  void on_hello(Conn& c, const wire::ops::Hello& op, TimePoint now);
  void on_join(Conn& c, const wire::ops::JoinRoom& op, TimePoint now);
  // The room a join names, made when it does not exist and the lobby and address
  // may have another; nullptr with the refusal in *why and *reason.
  Room* room_to_join(Conn& c, std::string_view name, bool* created, Refusal* why, std::string_view* reason);
  // Puts the connection's player in the room as its next number; returns its
  // seat, and in *takes_master whether the master role came with it.
  Member& seat_joiner(Conn& c, Room& room, bool created, AddressCharge info, size_t info_bytes, bool* takes_master);

  // ------------------------------------------------ departure (departure.cpp)

  // Clean-up of a player, the same rule every client applies: the entities it
  // created are destroyed, the ones it holds through transfers go back to their
  // creators (room entities to the room).
  static void clean_up(Room& room, PlayerNumber p, TimePoint now);
  // Takes the connection's player out of its room and tells the others.
  void leave_room(Conn& c);
  // Ends a player's seat: its clean-up, and the others told. The room goes with its last seat.
  void end_seat(Room& room, PlayerNumber who);
  // The connection is gone; with `keep_seat` (it broke, rather than closed) its
  // player's seat waits for a Rejoin.
  void forget(ConnId id, TimePoint now, bool keep_seat = false);
  void on_leave(Conn& c);

  // ------------------------------------------------------ rejoin (rejoin.cpp)

  uint32_t grace_ms() const;
  void step_away(Conn& c);
  void end_seats_past_grace(TimePoint now);
  // The rejoined connection speaks, so it has had its Joined: the token it came with is spent.
  void confirm_rejoin(Conn& c);
  void on_rejoin(Conn& c, const wire::ops::Rejoin& op, TimePoint now);
  // The seat `token` claims in the connection's lobby, or nullptr.
  Member* seat_for(Conn& c, std::string_view room_name, std::string_view token, Room** room);
  // The seat's old connection, not found broken yet, makes way for the rejoining one.
  void take_over(Room& room, Member& m, TimePoint now);

  // ------------------------------------------------------------ ops (ops.cpp)

  static bool too_long(std::string_view s, size_t max) { return s.size() > max; }
  void on_set_nickname(Conn& c, const wire::ops::SetNickname& op);
  void on_set_properties(Conn& c, const wire::ops::SetProperties& op);
  void on_create(Conn& c, const wire::ops::Create& op);
  void on_destroy(Conn& c, const wire::ops::Destroy& op);
  void on_destroy_created(Conn& c);
  void on_send(Conn& c, const wire::ops::Send& op);
  void on_stream(Conn& c, const wire::ops::Stream& op);
  void on_transfer(Conn& c, const wire::ops::Transfer& op);
  void on_set_master(Conn& c, const wire::ops::SetMaster& op);
  void on_load_scene(Conn& c, const wire::ops::LoadScene& op);
  void on_background(Conn& c, const wire::ops::Background& op);
  void on_ping(const wire::ops::Ping& op);
  void on_more_ids(Conn& c);

  // ------------------------------------------------------ receive (core.cpp)

  // Runs the frame's operations in order; stops when one drops the connection.
  void handle(Conn& c, const std::vector<wire::ops::Any>& ops, TimePoint now);
  // Runs one operation.
  void dispatch(Conn& c, const wire::ops::Any& op, TimePoint now);
  void receive(ConnId id, std::span<const uint8_t> message, TimePoint now);
  void tick(TimePoint now);
  // Closes the connections whose Hello, idle or background timeout has passed.
  void close_late(TimePoint now);
  // Sends each lobby's latest room list to the clients that are due one.
  void send_room_lists(TimePoint now);
};

}  // namespace arena::relay

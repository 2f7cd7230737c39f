// Core::Impl's output: frames to the sink, refusals, and the events that more
// than one part of the core writes (entities, room lists, the joiner's snapshot).
#include "relay/core/core_impl.h"

namespace arena::relay {

using wire::ServerEvent;
using wire::Side;

namespace {

// A member as the events name it; `props` holds the views its properties are written from.
ev::Player player_info(const detail::Member& m, std::vector<ev::Property>& props) {
  props.clear();
  props.reserve(m.props.size());
  for (const auto& [k, v] : m.props) props.push_back(ev::Property{k, v});
  return ev::Player{m.number, m.nickname, ev::Properties(props), m.away};
}

}  // namespace

// The sender first: its own messages via the server come back without waiting for the fan-out.
void Core::Impl::flush(Conn& c) {
  if (!to_self.empty()) send(c.id, to_self.finish_shared());
  if (!to_others.empty()) {
    auto frame = to_others.finish_shared();
    // The room is read at flush time: on_leave flushes before leave_room clears c.room, or the
    // events gathered for the others would reach nobody.
    if (c.room) send_room(*c.room, frame, c.id);
  }
}

void Core::Impl::refuse(Conn& c, ClientOp op, Refusal why, NetId id, std::string_view detail) {
  // Refused only joins to_self here; it goes out with the sender's next flush, behind the events
  // already gathered.
  count_refusal(c, why, detail);
  to_self.add(ev::Refused{op, why, id});
}

void Core::Impl::count_refusal(Conn& c, Refusal why, std::string_view detail) {
  ++stats.refusals[static_cast<size_t>(why)];
  sink.refused(c.id, why, detail);
}

void Core::Impl::drop(ConnId id, uint16_t code, std::string_view reason, TimePoint now) {
  sink.close(id, code, reason);
  // Without keep_seat, a player in a room loses its seat at once, with no grace. forget erases the
  // connection's record, so a Conn& for this id dangles once drop returns.
  forget(id, now);
}

void Core::Impl::add_created(wire::FrameWriter& w, const EntityRec& e) {
  w.add(ev::Created{e.id, e.path, e.owner, e.creator, e.position, e.rotation, e.stream_on_change, e.data});
}

void Core::Impl::add_room_list(wire::FrameWriter& w, const Lobby& lobby) {
  std::vector<ev::Room> rooms;
  rooms.reserve(lobby.rooms.size());
  for (const auto& [name, room] : lobby.rooms)
    rooms.push_back(
        ev::Room{name, static_cast<uint8_t>(room->members.size()), static_cast<uint8_t>(room->max_players)});
  w.add(ev::RoomList{wire::List<ev::Room>(rooms)});
}

void Core::Impl::add_player_entered(wire::FrameWriter& w, const Member& m) {
  std::vector<ev::Property> props;
  w.add(ev::PlayerEntered{player_info(m, props)});
}

void Core::Impl::add_master_changed(wire::FrameWriter& w, PlayerNumber master) { w.add(ev::MasterChanged{master}); }

void Core::Impl::add_joined(wire::FrameWriter& w, const Room& room, const Member& me, bool created,
                            bool rejoined) const {
  // One vector per member, sized up front: each Player views its own until Joined is written, and
  // player_info clears the one it is given, so a shared vector would lose the earlier players'
  // properties.
  std::vector<std::vector<ev::Property>> props(room.members.size());
  std::vector<ev::Player> players;
  players.reserve(room.members.size());
  for (size_t i = 0; i < room.members.size(); ++i) players.push_back(player_info(room.members[i], props[i]));
  w.add(ev::Joined{room.name, me.number, room.master, created, static_cast<uint8_t>(room.max_players),
                   wire::List<ev::Player>(players), room.scene, me.token, rejoined, grace_ms()});
  for (const auto& [seq, e] : room.entities) add_created(w, e);
  // A second pass, so each state follows the Created of its entity; an empty state has nothing to
  // send.
  for (const auto& [seq, e] : room.entities)
    if (!e.state.empty()) w.add(ev::StreamState{e.id, e.state});
}

void Core::Impl::add_id_block(wire::FrameWriter& w, Room& room, Member& m, bool ahead) {
  // next_seq is kept as the start of the block's use. Its release records the end, and
  // live_created_in over that span decides whether the block may be granted again.
  const auto granted = room.ids.grant(clock, room.next_seq,
                                      [&](uint64_t from, uint64_t to) { return room.live_created_in(from, to); });
  if (!granted) return;
  const NetId count = room.ids.block();
  const NetId first = *granted;
  const NetId end = first + count;
  if (ahead) {
    m.ids.ahead_first = first;
    m.ids.ahead_end = end;
  } else {
    // With blocks of 100, the block at index 2 starts at 1 + 2 * 100 = 201 and its end is 301, one
    // past the last id.
    m.ids.block_first = m.ids.next = first;
    m.ids.end = end;
  }
  w.add(ev::IdBlock{first, count});
}

}  // namespace arena::relay

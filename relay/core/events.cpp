// Core::Impl's output: frames to the sink, refusals, and the events that more
// than one part of the core writes (entities, room lists, the joiner's snapshot).
#include "relay/core/core_impl.h"

namespace arena::relay {

using wire::ServerEvent;
using wire::Side;
namespace fbs = flatbuffers;

namespace {

fbs::Offset<fbs::Vector<fbs::Offset<wire::Property>>> props_of(wire::FrameWriter& w, const detail::Props& props) {
  std::vector<fbs::Offset<wire::Property>> list;
  list.reserve(props.size());
  for (const auto& [k, v] : props) list.push_back(wire::CreateProperty(w.fb(), w.text(k), w.payload(v)));
  return w.fb().CreateVector(list);
}

fbs::Offset<wire::PlayerInfo> player_info(wire::FrameWriter& w, const detail::Member& m) {
  auto nick = w.text(m.nickname);
  auto props = props_of(w, m.props);
  return wire::CreatePlayerInfo(w.fb(), m.number, nick, props, m.away);
}

void add_state(wire::FrameWriter& w, NetId id, std::span<const uint8_t> values) {
  auto v = w.payload(values);
  w.add_event(ServerEvent::StreamState, wire::CreateStreamState(w.fb(), id, v).Union());
}

}  // namespace

// The sender first: its own messages via the server come back without waiting for the fan-out.
void Core::Impl::flush(Conn& c) {
  if (!to_self.empty()) send(c.id, to_self.finish_shared(Side::Relay));
  if (!to_others.empty()) {
    auto frame = to_others.finish_shared(Side::Relay);
    if (c.room) send_room(*c.room, frame, c.id);
  }
}

void Core::Impl::refuse(Conn& c, ClientOp op, Refusal why, NetId id, std::string_view detail) {
  count_refusal(c, why, detail);
  auto& w = to_self;
  w.add_event(ServerEvent::Refused, wire::CreateRefused(w.fb(), static_cast<uint8_t>(op), why, id).Union());
}

void Core::Impl::count_refusal(Conn& c, Refusal why, std::string_view detail) {
  ++stats.refusals[static_cast<size_t>(why)];
  sink.refused(c.id, why, detail);
}

void Core::Impl::drop(ConnId id, uint16_t code, std::string_view reason, TimePoint now) {
  sink.close(id, code, reason);
  forget(id, now);
}

void Core::Impl::add_created(wire::FrameWriter& w, const EntityRec& e) {
  auto path = w.text(e.path);
  auto data = w.payload(e.data);
  auto ent = wire::CreateEntity(w.fb(), e.id, path, e.owner, e.creator, &e.position, e.rotation, e.stream_on_change,
                                data);
  w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), ent).Union());
}

void Core::Impl::add_room_list(wire::FrameWriter& w, const Lobby& lobby) {
  std::vector<fbs::Offset<wire::RoomInfo>> rooms;
  rooms.reserve(lobby.rooms.size());
  for (const auto& [name, room] : lobby.rooms)
    rooms.push_back(wire::CreateRoomInfo(w.fb(), w.text(name), static_cast<uint8_t>(room->members.size()),
                                         static_cast<uint8_t>(room->max_players)));
  auto list = w.fb().CreateVector(rooms);
  w.add_event(ServerEvent::RoomList, wire::CreateRoomList(w.fb(), list).Union());
}

void Core::Impl::add_player_entered(wire::FrameWriter& w, const Member& m) {
  w.add_event(ServerEvent::PlayerEntered, wire::CreatePlayerEntered(w.fb(), player_info(w, m)).Union());
}

void Core::Impl::add_master_changed(wire::FrameWriter& w, PlayerNumber master) {
  w.add_event(ServerEvent::MasterChanged, wire::CreateMasterChanged(w.fb(), master).Union());
}

void Core::Impl::add_joined(wire::FrameWriter& w, const Room& room, const Member& me, bool created,
                            bool rejoined) const {
  std::vector<fbs::Offset<wire::PlayerInfo>> players;
  for (const auto& p : room.members) players.push_back(player_info(w, p));
  auto name = w.text(room.name);
  auto list = w.fb().CreateVector(players);
  auto scene = w.text(room.scene);
  auto token = w.text(me.token);
  w.add_event(ServerEvent::Joined,
              wire::CreateJoined(w.fb(), name, me.number, room.master, created, static_cast<uint8_t>(room.max_players),
                                 list, scene, token, rejoined, grace_ms())
                  .Union());
  for (const auto& [seq, e] : room.entities) add_created(w, e);
  for (const auto& [seq, e] : room.entities)
    if (!e.state.empty()) add_state(w, e.id, e.state);
}

void Core::Impl::add_id_block(wire::FrameWriter& w, Room& room, Member& m, bool ahead) {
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
    m.ids.block_first = m.ids.next = first;
    m.ids.end = end;
  }
  w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), first, count).Union());
}

}  // namespace arena::relay

// Departure: a player's seat ends (LeaveRoom, a closed connection, a seat kept
// past its grace), its entities cleaned up as every client cleans them up, and
// the connection forgotten.
#include "relay/core/core_impl.h"

namespace arena::relay {

using wire::ServerEvent;
using wire::Side;

void Core::Impl::clean_up(Room& room, PlayerNumber p, TimePoint now) {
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

void Core::Impl::leave_room(Conn& c) {
  Room& room = *c.room;
  const PlayerNumber who = c.number;
  c.room = nullptr;
  c.number = 0;
  end_seat(room, who);
}

void Core::Impl::end_seat(Room& room, PlayerNumber who) {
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
  wire::FrameWriter w;
  w.add(ev::PlayerLeft{who});
  if (was_master) {
    room.master = room.next_after(who);
    add_master_changed(w, room.master);
  }
  send_room(room, w.finish_shared(), 0);
}

void Core::Impl::forget(ConnId id, TimePoint now, bool keep_seat) {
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

void Core::Impl::on_leave(Conn& c) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::LeaveRoom, Refusal::BadState, -1, "leave while not in a room");
  flush(c);
  leave_room(c);
  to_self.add(ev::Left{});
  enter_lobby(c);
}

}  // namespace arena::relay

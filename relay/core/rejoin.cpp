// Seats kept for a rejoin.
//
// A connection that breaks (no clean close, or silent past its timeout)
// leaves its seat in the room for the grace period: number, properties and
// entities stay, the others hear that the player is away, and the master role
// passes on as if it had left. A Rejoin with the seat's token puts a new
// connection in it, with the room's state as a late joiner gets it.
#include <algorithm>
#include <limits>

#include "relay/core/core_impl.h"

namespace arena::relay {

using wire::ServerEvent;
using wire::Side;
namespace cc = wire::close_code;

uint32_t Core::Impl::grace_ms() const {
  return static_cast<uint32_t>(std::clamp<int64_t>(lim.seat_grace.count(), 0, std::numeric_limits<uint32_t>::max()));
}

void Core::Impl::step_away(Conn& c) {
  Room& room = *c.room;
  Member& m = *room.member(c.number);
  flush_streams(room);
  m.away = true;
  m.away_since = clock;
  m.conn = 0;
  c.room = nullptr;
  c.number = 0;
  wire::FrameWriter w;
  w.add(ev::PlayerAway{m.number, true});
  if (room.master == m.number) {
    // Nobody there: the role waits for the first player back.
    if (const PlayerNumber next = room.next_after(m.number); next != 0) {
      room.master = next;
      add_master_changed(w, room.master);
    }
  }
  send_room(room, w.finish_shared(), 0);
}

void Core::Impl::end_seats_past_grace(TimePoint now) {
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

void Core::Impl::confirm_rejoin(Conn& c) {
  c.rejoined = false;
  if (!c.room) return;
  if (Member* m = c.room->member(c.number)) {
    tokens.revoke(m->spent);
    m->spent.clear();
  }
}

Core::Impl::Member* Core::Impl::seat_for(Conn& c, std::string_view room_name, std::string_view token, Room** room) {
  if (too_long(room_name, lim.max_name_bytes) || token.size() != SeatTokens::kTokenChars) return nullptr;
  const SeatTokens::Seat* seat = tokens.find(token);
  if (!seat || seat->room != room_name || seat->lobby != c.lobby->key) return nullptr;
  auto rit = c.lobby->rooms.find(room_name);
  Member* m = rit == c.lobby->rooms.end() ? nullptr : rit->second->member(seat->number);
  if (!m || (m->token != token && m->spent != token)) return nullptr;
  *room = rit->second.get();
  return m;
}

void Core::Impl::take_over(Room& room, Member& m, TimePoint now) {
  const ConnId old = m.conn;
  if (auto oc = conns.find(old); oc != conns.end()) {
    oc->second.room = nullptr;
    oc->second.number = 0;
  }
  m.away = true;
  m.conn = 0;
  drop(old, cc::kNormal, "seat taken over by a rejoin", now);
  if (room.master == m.number) room.master = 0;  // handed back by the rejoin
}

void Core::Impl::on_rejoin(Conn& c, const wire::ops::Rejoin& op, TimePoint now) {
  const auto room_name = op.room;
  const auto token = op.token;
  auto fail = [&](Refusal why, std::string_view detail) {
    refuse(c, ClientOp::Rejoin, why, -1, detail);
    to_self.add(ev::JoinFailed{room_name, why});
  };
  if (c.phase != Phase::Lobby) return fail(Refusal::BadState, "rejoin while not in the lobby");
  // A rejoin costs what a join does; guessing at tokens costs the same.
  if (!c.joins.take(1, lim.joins_per_second, lim.join_burst, clock)) return fail(Refusal::RateLimited, "joins");
  Room* found = nullptr;
  Member* m = seat_for(c, room_name, token, &found);
  if (!m) return fail(Refusal::SeatGone, "no seat for this token");
  Room& room = *found;
  if (!take_snapshot(c, room.state_bytes, now))
    return fail(Refusal::RateLimited, "snapshots over the connection's allowance");
  // Spent, but good until this connection speaks: should the Joined be lost on the way, the
  // player still holds a token for the seat.
  const std::string used(token);
  for (const std::string* t : {&m->token, &m->spent})
    if (*t != used) tokens.revoke(*t);
  m->spent = used;
  c.rejoined = true;

  // The seat's old connection may not have been found broken yet: the token says this one is the player's now.
  if (!m->away) take_over(room, *m, now);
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

  add_joined(to_self, room, *m, false, true);
  // The ids it was granted stay its own; a block granted ahead may never have reached it.
  if (m->ids.has_ahead()) to_self.add(ev::IdBlock{m->ids.ahead_first, m->ids.ahead_end - m->ids.ahead_first});
  auto& o = to_others;
  o.add(ev::PlayerAway{m->number, false});
  if (takes_master) add_master_changed(o, room.master);
}

}  // namespace arena::relay

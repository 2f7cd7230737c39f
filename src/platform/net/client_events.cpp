// The relay's events applied to the connection and the room, one handler per kind, in the order
// the relay sent them; each tells the game what changed.
#include <string>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

void Client::apply(Event& ev) {
  if (ev.closed) return on_closed(ev.cause);
  switch (ev.kind) {
    case ServerEvent::Welcome: return on_welcome();
    case ServerEvent::RoomList: return on_room_list(ev);
    case ServerEvent::JoinFailed: return on_join_failed(ev);
    case ServerEvent::Joined: return on_joined(ev);
    case ServerEvent::Left: return on_left();
    case ServerEvent::PlayerEntered: return on_player_entered(ev);
    case ServerEvent::PlayerLeft: return on_player_left(ev);
    case ServerEvent::PropertiesChanged: return on_properties_changed(ev);
    case ServerEvent::PlayerAway: return on_player_away(ev);
    case ServerEvent::MasterChanged: return on_master_changed(ev);
    case ServerEvent::Created: return on_created(ev);
    case ServerEvent::Destroyed: return on_destroyed(ev);
    case ServerEvent::CreatedDestroyed: return on_created_destroyed(ev);
    case ServerEvent::Message: return on_message(ev);
    case ServerEvent::StreamState: return on_stream_state(ev);
    case ServerEvent::OwnerChanged: return on_owner_changed(ev);
    case ServerEvent::Pong: return on_pong(ev.pong.stamp);
    case ServerEvent::SceneChanged: return on_scene_changed(ev);
    case ServerEvent::Refused: return on_refused(ev);
    default: return;  // IdBlock and StreamStates are taken in on arrival and never queued
  }
}

void Client::on_welcome() {
  conn_.welcomed = true;
  if (conn_.state == State::Reconnecting) return;  // the Rejoin is on its way already
  conn_.state = State::JoinedLobby;
  listener().on_connected();
  listener().on_joined_lobby();
}

void Client::on_room_list(Event& ev) {
  if (conn_.state == State::Reconnecting) return;
  conn_.room_list = std::move(ev.room_list.rooms);
  listener().on_room_list();
}

void Client::on_join_failed(const Event& ev) {
  const char* reason = wire::refusal_name(ev.join_failed.reason);
  if (conn_.state == State::Reconnecting) {
    log(LogLevel::Info, std::string("the relay kept no seat for this client: ") + reason);
    return end_reconnect(conn_.lost_cause);
  }
  if (conn_.state == State::Joining) conn_.state = State::JoinedLobby;
  log(LogLevel::Info, "join failed: " + ev.join_failed.room + " (" + reason + ")");
  listener().on_join_failed(ev.join_failed.room, reason);
}

void Client::on_joined(Event& ev) {
  auto& j = ev.joined;
  if (conn_.state == State::Reconnecting) {
    if (j.rejoined && j.you == room_.me && j.room == room_.name) return on_rejoined(ev);
    return end_reconnect(conn_.lost_cause);
  }
  room_.token = std::move(j.token);
  room_.grace = j.grace_ms / 1000.0;
  conn_.state = State::Joined;
  room_.name = j.room;
  room_.me = j.you;
  room_.master = j.master;
  room_.scene = j.scene;
  room_.players.clear();
  for (auto& p : j.players) {
    p.is_local = p.number == room_.me;
    room_.players[p.number] = std::move(p);
  }
  conn_.next_stream = conn_.now;
  Listener& l = listener();
  if (j.created) l.on_created_room();
  l.on_joined_room();
  // The room's scene, unless the game already loads it.
  if (settings_.sync_scene_loading && !room_.scene.empty() && room_.scene != scene_ &&
      !(holding_ && loading_ == room_.scene))
    load_scene(room_.scene);
}

void Client::on_left() {
  forget_room();
  conn_.state = State::JoinedLobby;
  listener().on_left_room();
  listener().on_joined_lobby();
}

void Client::on_player_entered(Event& ev) {
  Player& entered = ev.player_entered.player;
  Player& p = room_.players[entered.number];
  p = std::move(entered);
  listener().on_player_entered(p);
}

void Client::on_player_left(const Event& ev) {
  const PlayerNumber n = ev.player_left.number;
  auto it = room_.players.find(n);
  if (it == room_.players.end()) return;
  clean_up(n);
  const Player gone = std::move(it->second);
  room_.players.erase(n);
  listener().on_player_left(gone);
}

void Client::on_properties_changed(const Event& ev) {
  const auto& changed = ev.properties_changed;
  auto it = room_.players.find(changed.player);
  if (it == room_.players.end()) return;
  for (const auto& [k, v] : changed.changes) {
    if (v.is_null())
      it->second.properties.erase(k);
    else
      it->second.properties[k] = v;
  }
  listener().on_properties_changed(it->second, changed.changes);
}

void Client::on_player_away(const Event& ev) {
  auto it = room_.players.find(ev.player_away.number);
  if (it == room_.players.end() || it->second.away == ev.player_away.away) return;
  it->second.away = ev.player_away.away;
  listener().on_player_away(it->second);
}

void Client::on_master_changed(const Event& ev) {
  room_.master = ev.master_changed.number;
  listener().on_master_changed(room_.master);
}

void Client::on_created(Event& ev) {
  Entity& created = ev.created.entity;
  if (Slot* known = slot(created.id)) {
    // A rejoin's snapshot: the entity is known here, its owner may have changed meanwhile.
    const PlayerNumber previous = known->entity.owner;
    known->announced_owner = created.owner;
    if (previous == created.owner) return;
    known->entity.owner = created.owner;
    known->last_sent.clear();
    return listener().on_owner_changed(known->entity, previous);
  }
  auto s = std::make_unique<Slot>();
  s->entity = std::move(created);
  s->announced_owner = s->entity.owner;
  s->seq = room_.next_seq++;
  const Entity& e = add_slot(std::move(s)).entity;
  listener().on_instantiate(e);
}

void Client::on_destroyed(const Event& ev) {
  const NetId id = ev.destroyed.id;
  room_.unsettled.erase(id);  // gone on the relay too: nothing to bring back
  auto gone = take_slot(id);
  if (!gone) return;
  listener().on_destroy(gone->entity);
}

void Client::on_created_destroyed(const Event& ev) { clean_up(ev.created_destroyed.player); }

void Client::on_message(const Event& ev) {
  const auto& m = ev.message;
  const Entity* e = find(m.id);
  if (!e) {
    // The entity is gone here (or never was): the message has nothing to run on.
    ++dropped_messages_;
    return;
  }
  listener().on_message(*e, m.name, m.args, m.sender);
}

void Client::on_stream_state(const Event& ev) {
  const NetId id = ev.stream_state.id;
  // Decoded into one list for all updates (the listener reads it during the call only), and
  // checked as every value from the relay is, before anything else.
  ValueList& values = stream_values_;
  if (const char* why = client_detail::refusal_of_values(events_->stream_bytes(ev.stream_state), values))
    return drop_event(ServerEvent::StreamState, why, " for id " + std::to_string(id));
  const Slot* s = slot(id);
  // A stream sent before this client took the entity over is stale here.
  if (!s || controls(s->entity)) return;
  listener().on_read_stream(s->entity, values);
}

void Client::on_owner_changed(const Event& ev) {
  const NetId id = ev.owner_changed.id;
  const PlayerNumber owner = ev.owner_changed.owner;
  if (auto u = room_.unsettled.find(id); u != room_.unsettled.end()) {
    // Destroyed here, still there on the relay: should it come back, it comes with this owner.
    u->second.slot->entity.owner = u->second.slot->announced_owner = owner;
    return;
  }
  Slot* s = slot(id);
  if (!s) return;
  s->announced_owner = owner;
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  if (previous == owner) return;
  e.owner = owner;
  s->last_sent.clear();
  listener().on_owner_changed(e, previous);
}

void Client::on_scene_changed(const Event& ev) {
  const std::string& scene = ev.scene_changed.scene;
  room_.scene = scene;
  if (settings_.sync_scene_loading && !scene.empty() && scene != scene_) load_scene(scene);
}

void Client::on_refused(const Event& ev) {
  const auto& r = ev.refused;
  const std::string reason = wire::refusal_name(r.reason);
  // Streams and messages that cross an ownership change or a destroy on the way are refused in the
  // normal course of a match.
  const bool race = (r.op == ClientOp::Stream && r.reason == wire::Refusal::NotController) ||
                    r.reason == wire::Refusal::UnknownEntity;
  log(race ? LogLevel::Info : LogLevel::Warn,
      std::string("relay refused ") + wire::EnumNameClientOp(r.op) + " (id " + std::to_string(r.id) + "): " + reason);
  // What this client applied at once is put back as the relay has it, so every client agrees: a
  // refused creation exists only here, a refused transfer left the owner as it was, and a refused
  // destroy left the entity in the room (unless the relay no longer knows it either).
  if (r.op == ClientOp::Create) {
    if (auto gone = take_slot(r.id)) listener().on_destroy(gone->entity);
  } else if (r.op == ClientOp::Transfer) {
    undo_transfer(r.id);
  } else if (r.op == ClientOp::Stream) {
    // An update the relay did not take (over the sender's allowance, say) left the others with older
    // values than this client last sent: the next write sends the entity again, changed or not.
    if (Slot* s = slot(r.id)) s->last_sent.clear();
  } else if (r.op == ClientOp::Destroy) {
    if (auto u = room_.unsettled.find(r.id); u != room_.unsettled.end()) {
      auto kept = std::move(u->second.slot);
      room_.unsettled.erase(u);
      if (r.reason != wire::Refusal::UnknownEntity) bring_back(std::move(kept));
    }
  }
  listener().on_refused(wire::EnumNameClientOp(r.op), reason, r.id);
}

}  // namespace plat::net

// The room as this client knows it: players and entities, changed by the relay's events and by
// this client's own operations (applied here at once, put back when the relay refuses them), and
// the state streams of the entities this client controls.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

Client::Slot& Client::add_slot(std::unique_ptr<Slot> s) {
  Slot& stored = *s;
  by_id_.put(stored.entity.id, &stored);
  slots_.push_back(std::move(s));
  return stored;
}

std::unique_ptr<Client::Slot> Client::take_slot(NetId id) {
  Slot* s = slot(id);
  if (!s) return nullptr;
  by_id_.erase(id);
  // slots_ is in rising seq.
  auto it = std::lower_bound(slots_.begin(), slots_.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  if (it == slots_.end() || it->get() != s)
    it = std::find_if(slots_.begin(), slots_.end(), [s](const std::unique_ptr<Slot>& x) { return x.get() == s; });
  auto taken = std::move(*it);
  slots_.erase(it);
  return taken;
}

void Client::forget_room() {
  room_name_.clear();
  token_.clear();
  unsent_creates_.clear();
  me_ = master_ = 0;
  players_.clear();
  by_id_.clear();
  slots_.clear();
  unsettled_.clear();
  unsettled_unmarked_ = false;
  room_scene_.clear();
  next_id_ = id_end_ = block_first_ = ahead_first_ = ahead_end_ = 0;
  ids_asked_ = false;
}

void Client::clean_up(PlayerNumber p) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  // The relay cleans up the same way: destroys it has not settled follow along.
  std::erase_if(unsettled_, [p](const auto& kv) { return kv.second.slot->entity.creator == p; });
  for (auto& [id, u] : unsettled_)
    if (u.slot->entity.owner == p) u.slot->entity.owner = u.slot->announced_owner = u.slot->entity.creator;
  // Newest first, so that what was made later (heroes) goes before what it hangs on (the commander).
  // By id, looked up again at each step: the listener may destroy entities as it hears of these.
  std::vector<NetId> gone;
  std::vector<NetId> returned;
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
    if ((*it)->entity.creator == p) gone.push_back((*it)->entity.id);
  for (const auto& slot : slots_)
    if (slot->entity.creator != p && slot->entity.owner == p) returned.push_back(slot->entity.id);
  for (NetId id : returned) {
    Slot* s = slot(id);
    if (!s || s->entity.owner != p) continue;
    s->entity.owner = s->announced_owner = s->entity.creator;
    s->last_sent.clear();
    l.on_owner_changed(s->entity, p);
  }
  for (NetId id : gone) {
    Slot* s = slot(id);
    if (!s) continue;
    l.on_destroy(s->entity);
    take_slot(id);
  }
}

void Client::apply(Event& ev) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  if (ev.closed) return on_closed(ev.cause);
  switch (ev.kind) {
    case ServerEvent::Welcome:
      welcomed_ = true;
      if (state_ == State::Reconnecting) break;  // the Rejoin is on its way already
      state_ = State::JoinedLobby;
      l.on_connected();
      l.on_joined_lobby();
      break;
    case ServerEvent::RoomList:
      if (state_ == State::Reconnecting) break;
      room_list_ = std::move(ev.rooms);
      l.on_room_list();
      break;
    case ServerEvent::JoinFailed:
      if (state_ == State::Reconnecting) {
        log(LogLevel::Info, std::string("the relay kept no seat for this client: ") +
                                wire::refusal_name(static_cast<wire::Refusal>(ev.a)));
        end_reconnect(lost_cause_);
        break;
      }
      if (state_ == State::Joining) state_ = State::JoinedLobby;
      log(LogLevel::Info, "join failed: " + ev.text + " (" + wire::refusal_name(static_cast<wire::Refusal>(ev.a)) + ")");
      l.on_join_failed(ev.text, wire::refusal_name(static_cast<wire::Refusal>(ev.a)));
      break;
    case ServerEvent::Joined: {
      if (state_ == State::Reconnecting) {
        if (ev.rejoined && ev.a == me_ && ev.text == room_name_) rejoined(ev);
        else end_reconnect(lost_cause_);
        break;
      }
      token_ = std::move(ev.token);
      grace_ = ev.grace_ms / 1000.0;
      state_ = State::Joined;
      room_name_ = ev.text;
      me_ = ev.a;
      master_ = ev.b;
      room_scene_ = ev.scene;
      players_.clear();
      for (auto& p : ev.players) {
        p.is_local = p.number == me_;
        players_[p.number] = std::move(p);
      }
      next_stream_ = now_;
      if (ev.flag) l.on_created_room();
      l.on_joined_room();
      // The room's scene, unless the game already loads it.
      if (settings_.sync_scene_loading && !room_scene_.empty() && room_scene_ != scene_ &&
          !(holding_ && loading_ == room_scene_))
        load_scene(room_scene_);
      break;
    }
    case ServerEvent::Left:
      forget_room();
      state_ = State::JoinedLobby;
      l.on_left_room();
      l.on_joined_lobby();
      break;
    case ServerEvent::PlayerEntered: {
      Player& p = players_[ev.players[0].number];
      p = std::move(ev.players[0]);
      l.on_player_entered(p);
      break;
    }
    case ServerEvent::PlayerLeft: {
      auto it = players_.find(ev.a);
      if (it == players_.end()) break;
      clean_up(ev.a);
      const Player gone = std::move(it->second);
      players_.erase(ev.a);
      l.on_player_left(gone);
      break;
    }
    case ServerEvent::PropertiesChanged: {
      auto it = players_.find(ev.a);
      if (it == players_.end()) break;
      for (const auto& [k, v] : ev.props) {
        if (v.is_null())
          it->second.properties.erase(k);
        else
          it->second.properties[k] = v;
      }
      l.on_properties_changed(it->second, ev.props);
      break;
    }
    case ServerEvent::PlayerAway: {
      auto it = players_.find(ev.a);
      if (it == players_.end() || it->second.away == ev.flag) break;
      it->second.away = ev.flag;
      l.on_player_away(it->second);
      break;
    }
    case ServerEvent::MasterChanged:
      master_ = ev.a;
      l.on_master_changed(master_);
      break;
    case ServerEvent::Created: {
      const NetId id = ev.entity.id;
      if (Slot* known = slot(id)) {
        // A rejoin's snapshot: the entity is known here, its owner may have changed meanwhile.
        const PlayerNumber previous = known->entity.owner;
        known->announced_owner = ev.entity.owner;
        if (previous == ev.entity.owner) break;
        known->entity.owner = ev.entity.owner;
        known->last_sent.clear();
        l.on_owner_changed(known->entity, previous);
        break;
      }
      auto s = std::make_unique<Slot>();
      s->entity = std::move(ev.entity);
      s->announced_owner = s->entity.owner;
      s->seq = next_seq_++;
      const Entity& e = add_slot(std::move(s)).entity;
      l.on_instantiate(e);
      break;
    }
    case ServerEvent::Destroyed: {
      unsettled_.erase(ev.a);  // gone on the relay too: nothing to bring back
      auto gone = take_slot(ev.a);
      if (!gone) break;
      l.on_destroy(gone->entity);
      break;
    }
    case ServerEvent::CreatedDestroyed: clean_up(ev.a); break;
    case ServerEvent::Message: {
      const Entity* e = find(ev.a);
      if (!e) {
        // The entity is gone here (or never was): the message has nothing to run on.
        ++dropped_messages_;
        break;
      }
      l.on_message(*e, ev.text, ev.values, ev.b);
      break;
    }
    case ServerEvent::StreamState: {
      const Slot* s = slot(ev.a);
      // A stream sent before this client took the entity over is stale here.
      if (!s || controls(s->entity)) break;
      l.on_read_stream(s->entity, ev.values);
      break;
    }
    case ServerEvent::OwnerChanged: {
      if (auto u = unsettled_.find(ev.a); u != unsettled_.end()) {
        // Destroyed here, still there on the relay: should it come back, it comes with this owner.
        u->second.slot->entity.owner = u->second.slot->announced_owner = ev.b;
        break;
      }
      Slot* s = slot(ev.a);
      if (!s) break;
      s->announced_owner = ev.b;
      Entity& e = s->entity;
      const PlayerNumber previous = e.owner;
      if (previous == ev.b) break;
      e.owner = ev.b;
      s->last_sent.clear();
      l.on_owner_changed(e, previous);
      break;
    }
    case ServerEvent::Pong: on_pong(static_cast<uint32_t>(ev.a)); break;
    case ServerEvent::SceneChanged:
      room_scene_ = ev.text;
      if (settings_.sync_scene_loading && !ev.text.empty() && ev.text != scene_) load_scene(ev.text);
      break;
    case ServerEvent::Refused: {
      const auto op = static_cast<ClientOp>(ev.b);
      // Streams and messages that cross an ownership change or a destroy on the
      // way are refused in the normal course of a match.
      const bool race = (op == ClientOp::Stream && ev.text == std::string("NotController")) ||
                        ev.text == std::string("UnknownEntity");
      log(race ? LogLevel::Info : LogLevel::Warn, std::string("relay refused ") + wire::EnumNameClientOp(op) + " (id " +
                                                     std::to_string(ev.a) + "): " + ev.text);
      // What this client applied at once is put back as the relay has it, so every client agrees:
      // a refused creation exists only here, a refused transfer left the owner as it was, and a
      // refused destroy left the entity in the room (unless the relay no longer knows it either).
      if (op == ClientOp::Create) {
        if (auto gone = take_slot(ev.a)) l.on_destroy(gone->entity);
      } else if (op == ClientOp::Transfer) {
        undo_transfer(ev.a);
      } else if (op == ClientOp::Destroy) {
        if (auto u = unsettled_.find(ev.a); u != unsettled_.end()) {
          auto kept = std::move(u->second.slot);
          unsettled_.erase(u);
          if (ev.text != std::string("UnknownEntity")) bring_back(std::move(kept));
        }
      }
      l.on_refused(wire::EnumNameClientOp(op), ev.text, ev.a);
      break;
    }
    default: break;
  }
}

// --------------------------------------------------------------------- players

std::vector<const Player*> Client::players() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : players_) out.push_back(&p);
  return out;
}

std::vector<const Player*> Client::others() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : players_)
    if (n != me_) out.push_back(&p);
  return out;
}

const Player* Client::local_player() const { return player(me_); }

const Player* Client::player(PlayerNumber number) const {
  auto it = players_.find(number);
  return it == players_.end() ? nullptr : &it->second;
}

PlayerNumber Client::next_player(PlayerNumber after) const {
  auto it = players_.upper_bound(after);
  if (it != players_.end()) return it->first;
  return players_.empty() ? 0 : players_.begin()->first;
}

bool Client::set_properties(const Properties& changes) {
  if (!in_room() || !can_send() || changes.empty()) return false;
  Player& me = players_[me_];
  auto& w = out_->w();
  std::vector<flatbuffers::Offset<wire::Property>> list;
  for (const auto& [k, v] : changes) {
    if (v.is_null())
      me.properties.erase(k);
    else
      me.properties[k] = v;
    list.push_back(wire::CreateProperty(w.fb(), w.text(k), w.payload(encode_value(v))));
  }
  auto vec = w.fb().CreateVector(list);
  w.add_op(ClientOp::SetProperties, wire::CreateSetProperties(w.fb(), me_, vec).Union());
  return true;
}

// -------------------------------------------------------------------- entities

NetId Client::take_id() {
  if (next_id_ >= id_end_ && ahead_first_ != ahead_end_) {
    block_first_ = next_id_ = ahead_first_;
    id_end_ = ahead_end_;
    ahead_first_ = ahead_end_ = 0;
  }
  if (next_id_ >= id_end_) return kNoId;
  return next_id_++;
}

void Client::maybe_ask_ids() {
  // The relay grants one block ahead once half the current one is used.
  if (ids_asked_ || ahead_first_ != ahead_end_ || block_size_ == 0) return;
  if (next_id_ - block_first_ < block_size_ / 2) return;
  auto& w = out_->w();
  w.add_op(ClientOp::MoreIds, wire::CreateMoreIds(w.fb()).Union());
  ids_asked_ = true;
}

NetId Client::create(std::string_view path, plat::Vec3 position, float rotation, const ValueList& data,
                     CreateOptions options) {
  if (!in_room() || !can_send()) return kNoId;
  if (options.room_entity && !is_master()) {
    log(LogLevel::Warn, "room entity asked for by a client that is not master");
    return kNoId;
  }
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
      !std::isfinite(rotation) || !all_finite(data)) {
    log_flood(LogLevel::Warn, "create " + std::string(path),
              "creation of " + std::string(path) + " with a placement or data that is not finite; not created");
    return kNoId;
  }
  const NetId id = take_id();
  if (id == kNoId) {
    log(LogLevel::Error, "no network id left for " + std::string(path));
    return kNoId;
  }
  auto slot = std::make_unique<Slot>();
  Entity& e = slot->entity;
  e.id = id;
  e.path = std::string(path);
  e.owner = e.creator = options.room_entity ? kRoom : me_;
  e.position = position;
  e.rotation = rotation;
  e.data = data;
  e.stream_on_change = options.stream_on_change;
  slot->announced_owner = e.owner;
  slot->seq = next_seq_++;

  auto& w = out_->w();
  auto p = w.text(path);
  auto d = w.payload(encode_values(data));
  const wire::Vec3 pos(position.x, position.y, position.z);
  w.add_op(ClientOp::Create,
           wire::CreateCreate(w.fb(), id, p, &pos, rotation, options.room_entity, 0, options.stream_on_change, d).Union());
  maybe_ask_ids();
  unsent_creates_.push_back(id);

  const Entity& stored = add_slot(std::move(slot)).entity;
  if (listener_) listener_->on_instantiate(stored);
  return id;
}

void Client::set_stream_on_change(NetId id, bool on) {
  Slot* s = slot(id);
  if (!s || s->entity.stream_on_change == on) return;
  s->entity.stream_on_change = on;
  s->last_sent.clear();
}

const Entity* Client::find(NetId id) const {
  const Slot* s = slot(id);
  return s ? &s->entity : nullptr;
}

std::vector<const Entity*> Client::entities() const {
  std::vector<const Entity*> out;
  out.reserve(slots_.size());
  for (const auto& s : slots_) out.push_back(&s->entity);
  return out;
}

bool Client::controls(const Entity& e) const {
  if (!in_room()) return false;
  if (e.owner == me_) return true;
  return master_ == me_ && (e.owner == kRoom || !players_.count(e.owner));
}

bool Client::controls(NetId id) const {
  const Entity* e = find(id);
  return e && controls(*e);
}

bool Client::send(NetId id, std::string_view name, Target target, const ValueList& args) {
  const Entity* e = find(id);
  if (!e || !can_send() || !in_room()) {
    ++dropped_messages_;
    return false;
  }
  if (!all_finite(args)) {
    log_flood(LogLevel::Warn, "send " + std::string(name),
              "message " + std::string(name) + " for " + e->path + " with an argument that is not finite; not sent");
    ++dropped_messages_;
    return false;
  }
  auto& w = out_->w();
  auto n = w.text(name);
  auto a = w.payload(encode_values(args));
  const auto t = target == Target::All ? wire::SendTarget::All : wire::SendTarget::AllViaServer;
  w.add_op(ClientOp::Send, wire::CreateSend(w.fb(), id, n, t, a).Union());
  if (target == Target::All && listener_) listener_->on_message(*e, name, args, me_);
  return true;
}

bool Client::transfer(NetId id, PlayerNumber new_owner) {
  Slot* s = slot(id);
  if (!s || !can_send() || !in_room()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::Transfer, wire::CreateTransfer(w.fb(), id, new_owner).Union());
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  if (previous != new_owner) {
    e.owner = new_owner;
    s->last_sent.clear();
    if (listener_) listener_->on_owner_changed(e, previous);
  }
  return true;
}

bool Client::destroy(NetId id) { return destroy_slot(id, nullptr, 0); }

bool Client::destroy(NetId id, plat::Vec3 stood_at, float rotation) { return destroy_slot(id, &stood_at, rotation); }

bool Client::destroy_slot(NetId id, const plat::Vec3* stood_at, float rotation) {
  const Slot* s = slot(id);
  if (!s || !can_send() || !in_room()) return false;
  if (!controls(s->entity)) {
    log(LogLevel::Warn, "destroy of an entity this client does not control");
    return false;
  }
  auto& w = out_->w();
  w.add_op(ClientOp::Destroy, wire::CreateDestroy(w.fb(), id).Union());
  auto gone = take_slot(id);
  if (listener_) listener_->on_destroy(gone->entity);
  // Kept until the relay refuses or settles it; should it come back, it stands where it stood.
  if (stood_at && std::isfinite(stood_at->x) && std::isfinite(stood_at->y) && std::isfinite(stood_at->z) &&
      std::isfinite(rotation)) {
    gone->entity.position = *stood_at;
    gone->entity.rotation = rotation;
  }
  gone->last_sent.clear();
  unsettled_[id] = Unsettled{std::move(gone), 0};
  unsettled_unmarked_ = true;
  return true;
}

void Client::bring_back(std::unique_ptr<Slot> s) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  const NetId id = s->entity.id;
  if (slot(id)) return;
  // Back in creation order, where it stood among the others.
  auto at = std::lower_bound(slots_.begin(), slots_.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  Slot& stored = **slots_.insert(at, std::move(s));
  by_id_.put(id, &stored);
  log(LogLevel::Info, "relay refused the destroy of " + stored.entity.path + " (id " + std::to_string(id) + "): it is back");
  l.on_instantiate(stored.entity);
}

void Client::undo_transfer(NetId id) {
  Slot* s = slot(id);
  if (!s || s->entity.owner == s->announced_owner) return;
  Listener& l = listener_ ? *listener_ : null_listener_;
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  e.owner = s->announced_owner;
  s->last_sent.clear();
  l.on_owner_changed(e, previous);
}

bool Client::destroy_created() {
  if (!in_room() || !can_send()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::DestroyCreated, wire::CreateDestroyCreated(w.fb()).Union());
  clean_up(me_);
  return true;
}

bool Client::request_master(PlayerNumber player) {
  if (!in_room() || !can_send()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::SetMaster, wire::CreateSetMaster(w.fb(), player).Union());
  return true;
}

// ---------------------------------------------------------------------- streams

void Client::write_streams() {
  if (!listener_) return;
  // Collected first, by id: the game may create, destroy or hand over entities while it writes,
  // so each one is looked up again (and asked again whether this client controls it) in its turn.
  std::vector<NetId>& mine = streaming_;
  mine.clear();
  constexpr size_t kAhead = 8;  // slots asked for from memory ahead of the one looked at
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (i + kAhead < slots_.size()) __builtin_prefetch(&slots_[i + kAhead]->entity.owner);
    if (controls(slots_[i]->entity)) mine.push_back(slots_[i]->entity.id);
  }
  ValueList values;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < mine.size(); ++i) {
    Slot* s = slot(mine[i]);
    if (!s || !controls(s->entity) || !listener_) continue;
    values.clear();
    if (!listener_->on_write_stream(s->entity, values)) continue;
    // The game's values, checked as a peer's would be: written after a destroy of this entity by
    // the listener, or holding a NaN, they do not go out.
    s = slot(mine[i]);
    if (!s) continue;
    if (!all_finite(values)) {
      log_flood(LogLevel::Warn, "stream " + s->entity.path,
                "stream of " + s->entity.path + " (id " + std::to_string(s->entity.id) +
                    ") with a value that is not finite; not sent");
      continue;
    }
    encode_values_into(values, bytes);
    // Only entities that stream on change compare with what they sent last.
    if (s->entity.stream_on_change) {
      if (bytes == s->last_sent) continue;
      s->last_sent.assign(bytes.begin(), bytes.end());
    }
    auto& w = out_->w();
    auto v = w.payload(bytes);
    w.add_op(ClientOp::Stream, wire::CreateStream(w.fb(), s->entity.id, v).Union());
  }
  mine.clear();
}

}  // namespace plat::net

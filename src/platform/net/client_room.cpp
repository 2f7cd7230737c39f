// The room as this client knows it: players and entities, changed by the relay's events
// (client_events.cpp) and by this client's own operations (applied here at once, put back when the
// relay refuses them), and the state streams of the entities this client controls.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

Client::Slot& Client::add_slot(std::unique_ptr<Slot> s) {
  Slot& stored = *s;
  room_.by_id.put(stored.entity.id, &stored);
  room_.slots.push_back(std::move(s));
  return stored;
}

std::unique_ptr<Client::Slot> Client::take_slot(NetId id) {
  Slot* s = slot(id);
  if (!s) return nullptr;
  room_.by_id.erase(id);
  // room_.slots is in rising seq.
  auto it = std::lower_bound(room_.slots.begin(), room_.slots.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  if (it == room_.slots.end() || it->get() != s)
    it = std::find_if(room_.slots.begin(), room_.slots.end(),
                      [s](const std::unique_ptr<Slot>& x) { return x.get() == s; });
  auto taken = std::move(*it);
  room_.slots.erase(it);
  return taken;
}

void Client::RoomState::forget() {
  name.clear();
  token.clear();
  unsent_creates.clear();
  me = master = 0;
  players.clear();
  by_id.clear();
  slots.clear();
  unsettled.clear();
  unsettled_unmarked = false;
  scene.clear();
  const int32_t kept_size = ids.block_size;  // the relay's block size stays what it last said
  ids = IdBlocks{};
  ids.block_size = kept_size;
}

void Client::clean_up(PlayerNumber p) {
  Listener& l = listener();
  // The relay cleans up the same way: destroys it has not settled follow along.
  std::erase_if(room_.unsettled, [p](const auto& kv) { return kv.second.slot->entity.creator == p; });
  for (auto& [id, u] : room_.unsettled)
    if (u.slot->entity.owner == p) u.slot->entity.owner = u.slot->announced_owner = u.slot->entity.creator;
  // Newest first, so that what was made later (heroes) goes before what it hangs on (the commander).
  // By id, looked up again at each step: the listener may destroy entities as it hears of these.
  std::vector<NetId> gone;
  std::vector<NetId> returned;
  for (auto it = room_.slots.rbegin(); it != room_.slots.rend(); ++it)
    if ((*it)->entity.creator == p) gone.push_back((*it)->entity.id);
  for (const auto& slot : room_.slots)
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

// --------------------------------------------------------------------- players

std::vector<const Player*> Client::players() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : room_.players) out.push_back(&p);
  return out;
}

std::vector<const Player*> Client::others() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : room_.players)
    if (n != room_.me) out.push_back(&p);
  return out;
}

const Player* Client::local_player() const { return player(room_.me); }

const Player* Client::player(PlayerNumber number) const {
  auto it = room_.players.find(number);
  return it == room_.players.end() ? nullptr : &it->second;
}

PlayerNumber Client::next_player(PlayerNumber after) const {
  auto it = room_.players.upper_bound(after);
  if (it != room_.players.end()) return it->first;
  return room_.players.empty() ? 0 : room_.players.begin()->first;
}

bool Client::set_properties(const Properties& changes) {
  if (!in_room() || !can_send() || changes.empty()) return false;
  Player& me = room_.players[room_.me];
  std::vector<std::vector<uint8_t>> values;
  std::vector<wire::ops::Property> list;
  values.reserve(changes.size());
  list.reserve(changes.size());
  for (const auto& [k, v] : changes) {
    if (v.is_null())
      me.properties.erase(k);
    else
      me.properties[k] = v;
    values.push_back(encode_value(v));
    list.push_back(wire::ops::Property{k, values.back()});
  }
  conn_.out->w().add(wire::ops::SetProperties{room_.me, wire::List<wire::ops::Property>(list)});
  return true;
}

// -------------------------------------------------------------------- entities

NetId Client::IdBlocks::take() {
  if (next >= end && ahead_first != ahead_end) {
    block_first = next = ahead_first;
    end = ahead_end;
    ahead_first = ahead_end = 0;
  }
  if (next >= end) return kNoId;
  return next++;
}

void Client::IdBlocks::granted(NetId first, int32_t count) {
  asked = false;
  block_size = count;
  if (next >= end) {
    block_first = next = first;
    end = first + count;
  } else {
    ahead_first = first;
    ahead_end = first + count;
  }
}

void Client::IdBlocks::forget_ahead() {
  ahead_first = ahead_end = 0;
  asked = false;
}

// The relay grants one block ahead once half the current one is used.
bool Client::IdBlocks::want_more() const {
  if (asked || ahead_first != ahead_end || block_size == 0) return false;
  return next - block_first >= block_size / 2;
}

void Client::maybe_ask_ids() {
  if (!room_.ids.want_more()) return;
  auto& w = conn_.out->w();
  w.add(wire::ops::MoreIds{});
  room_.ids.asked = true;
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
  const NetId id = room_.ids.take();
  if (id == kNoId) {
    log(LogLevel::Error, "no network id left for " + std::string(path));
    return kNoId;
  }
  auto slot = std::make_unique<Slot>();
  Entity& e = slot->entity;
  e.id = id;
  e.path = std::string(path);
  e.owner = e.creator = options.room_entity ? kRoom : room_.me;
  e.position = position;
  e.rotation = rotation;
  e.data = data;
  e.stream_on_change = options.stream_on_change;
  slot->announced_owner = e.owner;
  slot->seq = room_.next_seq++;

  const auto d = encode_values(data);
  conn_.out->w().add(wire::ops::Create{id, path, wire::Vec3{position.x, position.y, position.z}, rotation,
                                       options.room_entity, 0, options.stream_on_change, d});
  maybe_ask_ids();
  room_.unsent_creates.push_back(id);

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
  out.reserve(room_.slots.size());
  for (const auto& s : room_.slots) out.push_back(&s->entity);
  return out;
}

bool Client::controls(const Entity& e) const {
  if (!in_room()) return false;
  if (e.owner == room_.me) return true;
  return room_.master == room_.me && (e.owner == kRoom || !room_.players.count(e.owner));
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
  const auto a = encode_values(args);
  const auto t = target == Target::All ? wire::SendTarget::All : wire::SendTarget::AllViaServer;
  conn_.out->w().add(wire::ops::Send{id, name, t, a});
  if (target == Target::All && listener_) listener_->on_message(*e, name, args, room_.me);
  return true;
}

bool Client::transfer(NetId id, PlayerNumber new_owner) {
  Slot* s = slot(id);
  if (!s || !can_send() || !in_room()) return false;
  conn_.out->w().add(wire::ops::Transfer{id, new_owner});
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
  conn_.out->w().add(wire::ops::Destroy{id});
  auto gone = take_slot(id);
  if (listener_) listener_->on_destroy(gone->entity);
  // Kept until the relay refuses or settles it; should it come back, it stands where it stood.
  if (stood_at && std::isfinite(stood_at->x) && std::isfinite(stood_at->y) && std::isfinite(stood_at->z) &&
      std::isfinite(rotation)) {
    gone->entity.position = *stood_at;
    gone->entity.rotation = rotation;
  }
  gone->last_sent.clear();
  room_.unsettled[id] = RoomState::Unsettled{std::move(gone), 0};
  room_.unsettled_unmarked = true;
  return true;
}

void Client::bring_back(std::unique_ptr<Slot> s) {
  Listener& l = listener();
  const NetId id = s->entity.id;
  if (slot(id)) return;
  // Back in creation order, where it stood among the others.
  auto at = std::lower_bound(room_.slots.begin(), room_.slots.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  Slot& stored = **room_.slots.insert(at, std::move(s));
  room_.by_id.put(id, &stored);
  log(LogLevel::Info,
      "relay refused the destroy of " + stored.entity.path + " (id " + std::to_string(id) + "): it is back");
  l.on_instantiate(stored.entity);
}

void Client::undo_transfer(NetId id) {
  Slot* s = slot(id);
  if (!s || s->entity.owner == s->announced_owner) return;
  Listener& l = listener();
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  e.owner = s->announced_owner;
  s->last_sent.clear();
  l.on_owner_changed(e, previous);
}

bool Client::destroy_created() {
  if (!in_room() || !can_send()) return false;
  auto& w = conn_.out->w();
  w.add(wire::ops::DestroyCreated{});
  clean_up(room_.me);
  return true;
}

bool Client::request_master(PlayerNumber player) {
  if (!in_room() || !can_send()) return false;
  auto& w = conn_.out->w();
  w.add(wire::ops::SetMaster{player});
  return true;
}

// ---------------------------------------------------------------------- streams

namespace {

// Entities that change together (a commander's heroes locking onto a target, a batch taken over at
// once) would send their resends together, and then their refreshes, for as long as they stay the
// same: the resend after a change comes early by up to this part of its period, by a fraction of
// the entity's own, so that a batch's resends spread over the stream writes of a period.
constexpr double kResendSpread = 0.5;

// A fraction in [0, 1) of the entity's own; consecutive ids (one client's batch) lie far apart.
double phase_of(NetId id) { return static_cast<double>(static_cast<uint32_t>(id) * 2654435761u) / 4294967296.0; }

}  // namespace

// After a change the resend, then the refreshes; TimePoint::max() when neither is asked for.
bool Client::Slot::stream_due(const std::vector<uint8_t>& bytes, TimePoint now, const Settings& settings) {
  if (bytes.empty()) return false;  // nothing to tell
  const bool changed = bytes != last_sent;
  if (!changed && now < resend_at) return false;
  last_sent.assign(bytes.begin(), bytes.end());
  const double after = changed && settings.stream_resend > 0 ? settings.stream_resend : settings.stream_refresh;
  resend_at = after > 0
                  ? now + client_detail::seconds(changed ? after * (1 - kResendSpread * phase_of(entity.id)) : after)
                  : TimePoint::max();
  return true;
}

void Client::write_streams() {
  if (!listener_) return;
  // Collected first, by id: the game may create, destroy or hand over entities while it writes,
  // so each one is looked up again (and asked again whether this client controls it) in its turn.
  std::vector<NetId>& mine = room_.streaming;
  mine.clear();
  constexpr size_t kAhead = 8;  // slots asked for from memory ahead of the one looked at
  for (size_t i = 0; i < room_.slots.size(); ++i) {
    if (i + kAhead < room_.slots.size()) __builtin_prefetch(&room_.slots[i + kAhead]->entity.owner);
    Slot& s = *room_.slots[i];
    if (controls(s.entity))
      mine.push_back(s.entity.id);
    else if (!s.last_sent.empty())
      // Another client streams it now (a hand-over, the master's role, an owner gone): should this
      // one come to control it again, the relay's copy is the other's, so it sends at once.
      s.last_sent.clear();
  }
  ValueList values;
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
    if (!same_bits(values, s->written)) {
      encode_values_into(values, s->written_bytes);
      s->written = values;
    }
    const std::vector<uint8_t>& bytes = s->written_bytes;
    // Entities that stream on change send changes, take-overs and resends; the others every write.
    if (s->entity.stream_on_change && !s->stream_due(bytes, conn_.now, settings_)) continue;
    conn_.out->w().add(wire::ops::Stream{s->entity.id, bytes});
  }
  mine.clear();
}

}  // namespace plat::net

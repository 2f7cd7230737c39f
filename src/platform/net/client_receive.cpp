// Taking in what the relay sends: each event read by the wire's reader of its kind, copied out of
// the frame with its payloads decoded and numbers that are not finite refused, then queued for
// dispatch on the game's thread. Id blocks and the round trip of a Pong are taken on arrival.
#include <cmath>
#include <string>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

using client_detail::stamp_of;
namespace ev = wire::events;

namespace {

Properties decode_props(const ev::Properties& list, bool* ok) {
  Properties out;
  for (const ev::Property p : list) {
    auto v = decode_value(p.value);
    if (!v) {
      *ok = false;
      continue;
    }
    out[std::string(p.key)] = std::move(*v);
  }
  return out;
}

Player decode_player(const ev::Player& info, bool* ok) {
  Player p;
  p.number = info.number;
  p.nickname = std::string(info.nickname);
  p.properties = decode_props(info.props, ok);
  p.away = info.away;
  return p;
}

constexpr const char* kBadPayload = client_detail::kBadPayload;
constexpr const char* kNotFinite = client_detail::kNotFinite;

}  // namespace

// One event's view into the queue. Each kind's taking either queues an event, applies what is
// bookkeeping on arrival, or names why the event is dropped (`failure`, with `detail` for the log).
class Client::Intake {
 public:
  explicit Intake(Client& c) : c_(c) {}

  const char* failure = nullptr;
  std::string detail;  // what the dropped event was about

  void operator()(const ev::Welcome&) { push(ServerEvent::Welcome); }
  void operator()(const ev::RoomList& e) {
    auto& rooms = push(ServerEvent::RoomList).room_list.rooms;
    for (const ev::Room r : e.rooms) rooms.push_back(RoomInfo{std::string(r.name), r.players, r.max_players});
  }
  void operator()(const ev::JoinFailed& e) {
    auto& f = push(ServerEvent::JoinFailed).join_failed;
    f.room = std::string(e.room);
    f.reason = e.reason;
  }
  void operator()(const ev::Joined& e);
  void operator()(const ev::IdBlock& e);
  void operator()(const ev::Left&) { push(ServerEvent::Left); }
  void operator()(const ev::PlayerEntered& e) {
    bool ok = true;
    push(ServerEvent::PlayerEntered).player_entered.player = decode_player(e.player, &ok);
    if (!ok) drop(kBadPayload, " for player " + std::to_string(e.player.number));
  }
  void operator()(const ev::PlayerLeft& e) { push(ServerEvent::PlayerLeft).player_left = e; }
  void operator()(const ev::PropertiesChanged& e) {
    bool ok = true;
    auto& p = push(ServerEvent::PropertiesChanged).properties_changed;
    p.player = e.player;
    p.changes = decode_props(e.props, &ok);
    if (!ok) drop(kBadPayload, " for player " + std::to_string(e.player));
  }
  void operator()(const ev::MasterChanged& e) { push(ServerEvent::MasterChanged).master_changed = e; }
  void operator()(const ev::Created& e);
  void operator()(const ev::Destroyed& e) { push(ServerEvent::Destroyed).destroyed = e; }
  void operator()(const ev::CreatedDestroyed& e) { push(ServerEvent::CreatedDestroyed).created_destroyed = e; }
  void operator()(const ev::Message& e) {
    auto& m = push(ServerEvent::Message).message;
    m.id = e.id;
    m.sender = e.sender;
    m.name.assign(e.name);
    if (const char* why = client_detail::refusal_of_values(e.args, m.args))
      drop(why, " for id " + std::to_string(e.id) + " " + m.name);
  }
  void operator()(const ev::StreamState& e) { stream(e.id, e.values); }
  // One event of the relay's, dispatched as one stream update per entity.
  void operator()(const ev::StreamStates& e) {
    auto entities = e.entities;
    int32_t id = 0;
    std::span<const uint8_t> bytes;
    while (entities.next(&id, &bytes)) stream(id, bytes);
  }
  void operator()(const ev::OwnerChanged& e) { push(ServerEvent::OwnerChanged).owner_changed = e; }
  void operator()(const ev::SceneChanged& e) {
    push(ServerEvent::SceneChanged).scene_changed.scene = std::string(e.name);
  }
  void operator()(const ev::Refused& e) { push(ServerEvent::Refused).refused = e; }
  void operator()(const ev::Pong& e) {
    // The round trip is taken on arrival; what the Pong settles waits its turn behind the relay's
    // answers that came before it.
    c_.conn_.rtt_ms = static_cast<double>(stamp_of(c_.conn_.now) - e.stamp);
    push(ServerEvent::Pong).pong = e;
  }
  void operator()(const ev::PlayerAway& e) { push(ServerEvent::PlayerAway).player_away = e; }

 private:
  Event& push(ServerEvent kind) {
    Event& e = c_.events_->push();
    e.kind = kind;
    return e;
  }
  void drop(const char* why, std::string about) {
    failure = why;
    detail = std::move(about);
    c_.events_->drop_back();
  }
  // Kept as bytes: decoded, and checked, when dispatch comes to it (Client::on_stream_state).
  void stream(NetId id, std::span<const uint8_t> bytes) {
    auto& s = push(ServerEvent::StreamState).stream_state;
    s.id = id;
    c_.events_->keep_stream_bytes(s, bytes);
  }

  Client& c_;
  Event* snapshot_ = nullptr;  // a rejoin's Joined: the entities of the room follow it in this message
};

void Client::Intake::operator()(const ev::Joined& e) {
  Event& queued = push(ServerEvent::Joined);
  auto& j = queued.joined;
  j.room = std::string(e.room);
  j.you = e.you;
  j.master = e.master;
  j.created = e.created;
  j.max_players = e.max_players;
  j.scene = std::string(e.scene);
  j.token = std::string(e.token);
  j.rejoined = e.rejoined;
  j.grace_ms = e.grace_ms;
  if (j.rejoined && c_.conn_.state == State::Reconnecting) {
    snapshot_ = &queued;
    // The relay repeats a block granted ahead, if it holds one: the ids this client has.
    c_.room_.ids.forget_ahead();
  }
  bool ok = true;
  for (const ev::Player p : e.players) j.players.push_back(decode_player(p, &ok));
  if (ok) return;
  if (snapshot_ == &queued) snapshot_ = nullptr;
  drop(kBadPayload, " " + j.room);
}

void Client::Intake::operator()(const ev::IdBlock& e) {
  // Bookkeeping, not an event for the game: applied on arrival.
  c_.room_.ids.granted(e.first, e.count);
}

void Client::Intake::operator()(const ev::Created& e) {
  auto& entity = push(ServerEvent::Created).created.entity;
  entity.id = e.id;
  entity.path = std::string(e.path);
  entity.owner = e.owner;
  entity.creator = e.creator;
  entity.position = plat::Vec3{e.position.x, e.position.y, e.position.z};
  entity.rotation = e.rotation;
  entity.stream_on_change = e.stream_on_change;
  auto about = [&] { return " of " + entity.path + " (id " + std::to_string(entity.id) + ")"; };
  auto data = decode_values(e.data);
  if (!data) return drop(kBadPayload, about());
  entity.data = std::move(*data);
  const plat::Vec3& at = entity.position;
  if (!(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) && std::isfinite(entity.rotation) &&
        all_finite(entity.data)))
    return drop(kNotFinite, about());
  if (snapshot_) snapshot_->joined.snapshot.push_back(entity.id);
}

void Client::drop_event(ServerEvent kind, Intake& intake) {
  drop_event(kind, intake.failure, intake.detail);
  intake.failure = nullptr;
  intake.detail.clear();
}

void Client::drop_event(ServerEvent kind, const char* failure, std::string_view detail) {
  // The rest of the frame goes on: one bad event does not take the others with it.
  const std::string name = ev::kind_name(kind);
  log_flood(LogLevel::Warn, name + " " + failure,
            "dropped a relay event with " + std::string(failure) + ": " + name + std::string(detail));
}

void Client::receive(const std::vector<uint8_t>& message) {
  auto& reader = conn_.out->reader;
  if (const auto why = reader.read(message); why != wire::Refusal::None) {
    log(LogLevel::Warn, std::string("dropped a relay message: ") + wire::refusal_name(why));
    return;
  }
  Intake intake(*this);
  for (const wire::Item& item : reader.items()) {
    const auto kind = static_cast<ServerEvent>(item.kind);
    if (const char* why = ev::visit_event(item, intake)) {
      if (kind == ServerEvent::StreamStates) {
        log_flood(LogLevel::Warn, "StreamStates malformed", std::string("dropped a relay event StreamStates: ") + why);
        continue;
      }
      intake.failure = kBadPayload;
      intake.detail = std::string(" (") + why + ")";
    }
    if (intake.failure) drop_event(kind, intake);
  }
}

}  // namespace plat::net

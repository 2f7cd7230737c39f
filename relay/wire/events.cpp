// One reader per relay event kind. The frame was verified as a whole already (every offset, string
// and vector lies inside it); what a reader adds is what the verifier cannot know: which tables an
// event needs to mean anything.
#include "relay/wire/events.h"

#include <limits>

namespace arena::wire::events {

namespace {
Vec3 vec_of(const wire::Vec3* v) { return v ? Vec3{v->x(), v->y(), v->z()} : Vec3{}; }
}  // namespace

Property read_property(const wire::Property& p) { return Property{text_of(p.key()), bytes_of(p.value())}; }

Room read_room(const wire::RoomInfo& r) { return Room{text_of(r.name()), r.players(), r.max_players()}; }

Player read_player(const wire::PlayerInfo& p) {
  return Player{p.number(), text_of(p.nickname()), Properties(p.props()), p.away()};
}

const char* read(const wire::Welcome& e, Welcome* out) {
  out->connection = e.connection();
  return nullptr;
}

const char* read(const wire::RoomList& e, RoomList* out) {
  out->rooms = decltype(out->rooms)(e.rooms());
  return nullptr;
}

const char* read(const wire::JoinFailed& e, JoinFailed* out) {
  out->room = text_of(e.room());
  out->reason = e.reason();
  return nullptr;
}

const char* read(const wire::Joined& e, Joined* out) {
  out->room = text_of(e.room());
  out->you = e.you();
  out->master = e.master();
  out->created = e.created();
  out->max_players = e.max_players();
  out->players = decltype(out->players)(e.players());
  out->scene = text_of(e.scene());
  out->token = text_of(e.token());
  out->rejoined = e.rejoined();
  out->grace_ms = e.grace_ms();
  return nullptr;
}

const char* read(const wire::IdBlock& e, IdBlock* out) {
  // Ids are counted up from `first`: the whole block lies in what a network id can hold.
  if (e.count() < 1 || e.first() < 0 || e.first() > std::numeric_limits<int32_t>::max() - e.count())
    return "an id block out of range";
  out->first = e.first();
  out->count = e.count();
  return nullptr;
}

const char* read(const wire::Left&, Left*) { return nullptr; }

const char* read(const wire::PlayerEntered& e, PlayerEntered* out) {
  if (!e.player()) return "no player";
  out->player = read_player(*e.player());
  return nullptr;
}

const char* read(const wire::PlayerLeft& e, PlayerLeft* out) {
  out->number = e.number();
  return nullptr;
}

const char* read(const wire::PropertiesChanged& e, PropertiesChanged* out) {
  out->player = e.player();
  out->props = Properties(e.props());
  return nullptr;
}

const char* read(const wire::MasterChanged& e, MasterChanged* out) {
  out->number = e.number();
  return nullptr;
}

const char* read(const wire::Created& e, Created* out) {
  const wire::Entity* entity = e.entity();
  if (!entity) return "no entity";
  out->id = entity->id();
  out->path = text_of(entity->path());
  out->owner = entity->owner();
  out->creator = entity->creator();
  out->position = vec_of(entity->position());
  out->rotation = entity->rotation();
  out->stream_on_change = entity->stream_on_change();
  out->data = bytes_of(entity->data());
  return nullptr;
}

const char* read(const wire::Destroyed& e, Destroyed* out) {
  out->id = e.id();
  return nullptr;
}

const char* read(const wire::CreatedDestroyed& e, CreatedDestroyed* out) {
  out->player = e.player();
  return nullptr;
}

const char* read(const wire::Message& e, Message* out) {
  out->sender = e.sender();
  out->id = e.id();
  out->name = text_of(e.name());
  out->args = bytes_of(e.args());
  return nullptr;
}

const char* read(const wire::StreamState& e, StreamState* out) {
  out->id = e.id();
  out->values = bytes_of(e.values());
  return nullptr;
}

const char* read(const wire::OwnerChanged& e, OwnerChanged* out) {
  out->id = e.id();
  out->owner = e.owner();
  return nullptr;
}

const char* read(const wire::SceneChanged& e, SceneChanged* out) {
  out->name = text_of(e.name());
  return nullptr;
}

const char* read(const wire::Refused& e, Refused* out) {
  out->op = static_cast<ClientOp>(e.op());
  out->reason = e.reason();
  out->id = e.id();
  return nullptr;
}

const char* read(const wire::Pong& e, Pong* out) {
  out->stamp = e.stamp();
  return nullptr;
}

const char* read(const wire::PlayerAway& e, PlayerAway* out) {
  out->number = e.number();
  out->away = e.away();
  return nullptr;
}

const char* kind_name(ServerEvent kind) {
  const char* name = EnumNameServerEvent(kind);
  return (name && *name) ? name : "Unknown";
}

}  // namespace arena::wire::events

// Decoding what the relay sends: every event verified and copied out of the frame, numbers that
// are not finite refused, then queued for dispatch on the game's thread.
#include <cmath>
#include <string>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

using client_detail::stamp_of;

namespace {

Properties decode_props(const flatbuffers::Vector<flatbuffers::Offset<wire::Property>>* list, bool* ok) {
  Properties out;
  if (!list) return out;
  for (const auto* p : *list) {
    auto v = decode_value(wire::bytes_of(p->value()));
    if (!v) {
      *ok = false;
      continue;
    }
    out[std::string(wire::text_of(p->key()))] = std::move(*v);
  }
  return out;
}

Player decode_player(const wire::PlayerInfo* info, bool* ok) {
  Player p;
  if (!info) {
    *ok = false;
    return p;
  }
  p.number = info->number();
  p.nickname = std::string(wire::text_of(info->nickname()));
  p.properties = decode_props(info->props(), ok);
  p.away = info->away();
  return p;
}

plat::Vec3 vec_of(const wire::Vec3* v) { return v ? plat::Vec3{v->x(), v->y(), v->z()} : plat::Vec3{}; }

}  // namespace

void Client::receive_stream_states(const wire::StreamStates& s) {
  wire::StreamStatesReader reader(s);
  if (const char* why = reader.error()) {
    log_flood(LogLevel::Warn, "StreamStates malformed", std::string("dropped a relay event StreamStates: ") + why);
    return;
  }
  int32_t id = 0;
  std::span<const uint8_t> values;
  while (reader.next(&id, &values)) {
    Event& ev = events_->push();
    ev.kind = ServerEvent::StreamState;
    ev.a = id;
    // Dispatch reads the entity's owner: have it on its way while the values are decoded.
    if (const Slot* target = slot(ev.a)) __builtin_prefetch(&target->entity.owner);
    const bool ok = decode_values_into(values, ev.values);
    if (ok && all_finite(ev.values)) continue;
    const std::string what = !ok ? "a bad payload" : "a value that is not finite";
    log_flood(LogLevel::Warn, std::string("StreamState ") + what,
              "dropped a relay event with " + what + ": StreamState for id " + std::to_string(ev.a));
    events_->drop_back();
  }
}

void Client::receive(const std::vector<uint8_t>& message) {
  auto& reader = out_->reader;
  if (const auto why = reader.read(message); why != wire::Refusal::None) {
    log(LogLevel::Warn, std::string("dropped a relay message: ") + wire::refusal_name(why));
    return;
  }
  Event* snapshot = nullptr;  // a rejoin's Joined: the entities of the room follow it in this message
  for (const wire::Frame* frame : reader.frames()) {
    const auto* types = frame->events_type();
    const auto* list = frame->events();
    if (!types || !list) continue;
    for (flatbuffers::uoffset_t i = 0; i < types->size(); ++i) {
      const auto kind = static_cast<ServerEvent>(types->Get(i));
      const void* raw = list->Get(i);
      Event* ev = &events_->push();
      ev->kind = kind;
      bool ok = true;
      bool finite = true;  // no NaN or infinity where the game takes numbers
      switch (kind) {
        case ServerEvent::Welcome: break;
        case ServerEvent::RoomList: {
          const auto* rl = static_cast<const wire::RoomList*>(raw);
          if (rl->rooms())
            for (const auto* r : *rl->rooms())
              ev->rooms.push_back(RoomInfo{std::string(wire::text_of(r->name())), r->players(), r->max_players()});
          break;
        }
        case ServerEvent::JoinFailed: {
          const auto* f = static_cast<const wire::JoinFailed*>(raw);
          ev->text = std::string(wire::text_of(f->room()));
          ev->a = static_cast<int32_t>(f->reason());
          break;
        }
        case ServerEvent::Joined: {
          const auto* j = static_cast<const wire::Joined*>(raw);
          ev->text = std::string(wire::text_of(j->room()));
          ev->a = j->you();
          ev->b = j->master();
          ev->flag = j->created();
          ev->max_players = j->max_players();
          ev->scene = std::string(wire::text_of(j->scene()));
          ev->token = std::string(wire::text_of(j->token()));
          ev->rejoined = j->rejoined();
          ev->grace_ms = j->grace_ms();
          if (ev->rejoined && state_ == State::Reconnecting) {
            snapshot = ev;
            // The relay repeats a block granted ahead, if it holds one: the ids this client has.
            ahead_first_ = ahead_end_ = 0;
            ids_asked_ = false;
          }
          if (j->players())
            for (const auto* p : *j->players()) ev->players.push_back(decode_player(p, &ok));
          break;
        }
        case ServerEvent::IdBlock: {
          // Bookkeeping, not an event for the game: applied on arrival.
          const auto* b = static_cast<const wire::IdBlock*>(raw);
          ids_asked_ = false;
          block_size_ = b->count();
          if (next_id_ >= id_end_) {
            block_first_ = next_id_ = b->first();
            id_end_ = b->first() + b->count();
          } else {
            ahead_first_ = b->first();
            ahead_end_ = b->first() + b->count();
          }
          events_->drop_back();
          continue;
        }
        case ServerEvent::Pong: {
          // The round trip is taken on arrival; what the Pong settles waits its turn behind the
          // relay's answers that came before it.
          const uint32_t stamp = static_cast<const wire::Pong*>(raw)->stamp();
          rtt_ms_ = static_cast<double>(stamp_of(now_) - stamp);
          ev->a = static_cast<int32_t>(stamp);
          break;
        }
        case ServerEvent::Left: break;
        case ServerEvent::PlayerEntered:
          ev->players.push_back(decode_player(static_cast<const wire::PlayerEntered*>(raw)->player(), &ok));
          break;
        case ServerEvent::PlayerLeft: ev->a = static_cast<const wire::PlayerLeft*>(raw)->number(); break;
        case ServerEvent::PropertiesChanged: {
          const auto* p = static_cast<const wire::PropertiesChanged*>(raw);
          ev->a = p->player();
          ev->props = decode_props(p->props(), &ok);
          break;
        }
        case ServerEvent::MasterChanged: ev->a = static_cast<const wire::MasterChanged*>(raw)->number(); break;
        case ServerEvent::Created: {
          const auto* e = static_cast<const wire::Created*>(raw)->entity();
          if (!e) {
            ok = false;
            break;
          }
          ev->entity.id = e->id();
          ev->entity.path = std::string(wire::text_of(e->path()));
          ev->entity.owner = e->owner();
          ev->entity.creator = e->creator();
          ev->entity.position = vec_of(e->position());
          ev->entity.rotation = e->rotation();
          ev->entity.stream_on_change = e->stream_on_change();
          auto data = decode_values(wire::bytes_of(e->data()));
          if (data) ev->entity.data = std::move(*data);
          ok = data.has_value();
          const plat::Vec3& at = ev->entity.position;
          finite = std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) &&
                   std::isfinite(ev->entity.rotation) && all_finite(ev->entity.data);
          break;
        }
        case ServerEvent::Destroyed: ev->a = static_cast<const wire::Destroyed*>(raw)->id(); break;
        case ServerEvent::CreatedDestroyed: ev->a = static_cast<const wire::CreatedDestroyed*>(raw)->player(); break;
        case ServerEvent::Message: {
          const auto* m = static_cast<const wire::Message*>(raw);
          ev->a = m->id();
          ev->b = m->sender();
          ev->text.assign(wire::text_of(m->name()));
          ok = decode_values_into(wire::bytes_of(m->args()), ev->values);
          finite = all_finite(ev->values);
          break;
        }
        case ServerEvent::StreamState: {
          const auto* s = static_cast<const wire::StreamState*>(raw);
          ev->a = s->id();
          // Dispatch reads the entity's owner: have it on its way while the values are decoded.
          if (const Slot* target = slot(ev->a)) __builtin_prefetch(&target->entity.owner);
          ok = decode_values_into(wire::bytes_of(s->values()), ev->values);
          finite = all_finite(ev->values);
          break;
        }
        case ServerEvent::StreamStates:
          // One event of the relay's, dispatched as one stream update per entity.
          events_->drop_back();
          receive_stream_states(*static_cast<const wire::StreamStates*>(raw));
          continue;
        case ServerEvent::OwnerChanged: {
          const auto* o = static_cast<const wire::OwnerChanged*>(raw);
          ev->a = o->id();
          ev->b = o->owner();
          break;
        }
        case ServerEvent::PlayerAway: {
          const auto* p = static_cast<const wire::PlayerAway*>(raw);
          ev->a = p->number();
          ev->flag = p->away();
          break;
        }
        case ServerEvent::SceneChanged:
          ev->text = std::string(wire::text_of(static_cast<const wire::SceneChanged*>(raw)->name()));
          break;
        case ServerEvent::Refused: {
          const auto* r = static_cast<const wire::Refused*>(raw);
          ev->a = r->id();
          ev->b = r->op();
          ev->text = wire::refusal_name(r->reason());
          break;
        }
        case ServerEvent::NONE:
        default: ok = false; break;
      }
      if (!ok || !finite) {
        // The rest of the frame goes on: one bad event does not take the others with it.
        const std::string name = wire::EnumNameServerEvent(kind);
        const std::string what = !ok ? "a bad payload" : "a value that is not finite";
        std::string line = "dropped a relay event with " + what + ": " + name;
        if (ev->entity.id != kNoId) line += " of " + ev->entity.path + " (id " + std::to_string(ev->entity.id) + ")";
        else if (ev->a != 0) line += " for id " + std::to_string(ev->a);
        if (!ev->text.empty()) line += " " + ev->text;
        log_flood(LogLevel::Warn, name + " " + what, line);
        events_->drop_back();
        continue;
      }
      if (snapshot && kind == ServerEvent::Created) snapshot->snapshot.push_back(ev->entity.id);
    }
  }
}

}  // namespace plat::net

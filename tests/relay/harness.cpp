#include "harness.h"

#include <gtest/gtest.h>

namespace relay_test {

namespace {

void add_props(Ev& ev, int32_t number, const flatbuffers::Vector<flatbuffers::Offset<wire::Property>>* props) {
  if (!props) return;
  for (const auto* p : *props) {
    auto v = plat::net::decode_value(wire::bytes_of(p->value()));
    ASSERT_TRUE(v.has_value()) << "relay sent a bad property value";
    ev.props[std::to_string(number) + "." + std::string(wire::text_of(p->key()))] = *v;
  }
}

plat::net::ValueList list_of(const flatbuffers::Vector<uint8_t>* bytes) {
  auto v = plat::net::decode_values(wire::bytes_of(bytes));
  EXPECT_TRUE(v.has_value()) << "relay sent a bad value list";
  return v ? *v : plat::net::ValueList{};
}

}  // namespace

std::vector<Ev> decode(const std::vector<Bytes>& frames) {
  std::vector<Ev> out;
  wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20, 1u << 16});
  for (const auto& f : frames) {
    EXPECT_EQ(reader.read(f), Refusal::None) << "relay sent a frame that does not verify";
    for (const auto* frame : reader.frames()) {
      const auto* types = frame->events_type();
      if (!types) continue;
      for (flatbuffers::uoffset_t i = 0; i < types->size(); ++i) {
        Ev ev;
        ev.type = static_cast<ServerEvent>(types->Get(i));
        const void* raw = frame->events()->Get(i);
        switch (ev.type) {
          case ServerEvent::RoomList: {
            const auto* rl = static_cast<const wire::RoomList*>(raw);
            if (rl->rooms())
              for (const auto* r : *rl->rooms()) ev.rooms.emplace_back(std::string(wire::text_of(r->name())), r->players());
            break;
          }
          case ServerEvent::JoinFailed: {
            const auto* j = static_cast<const wire::JoinFailed*>(raw);
            ev.text = std::string(wire::text_of(j->room()));
            ev.reason = j->reason();
            break;
          }
          case ServerEvent::Joined: {
            const auto* j = static_cast<const wire::Joined*>(raw);
            ev.text = std::string(wire::text_of(j->room()));
            ev.number = j->you();
            ev.other = j->master();
            ev.created = j->created();
            ev.count = j->max_players();
            ev.token = std::string(wire::text_of(j->token()));
            ev.rejoined = j->rejoined();
            if (j->players())
              for (const auto* p : *j->players()) {
                ev.players.push_back(p->number());
                add_props(ev, p->number(), p->props());
              }
            break;
          }
          case ServerEvent::IdBlock:
            ev.id = static_cast<const wire::IdBlock*>(raw)->first();
            ev.count = static_cast<const wire::IdBlock*>(raw)->count();
            break;
          case ServerEvent::PlayerEntered: {
            const auto* p = static_cast<const wire::PlayerEntered*>(raw)->player();
            ev.number = p->number();
            ev.text = std::string(wire::text_of(p->nickname()));
            add_props(ev, p->number(), p->props());
            break;
          }
          case ServerEvent::PlayerLeft: ev.number = static_cast<const wire::PlayerLeft*>(raw)->number(); break;
          case ServerEvent::PlayerAway: {
            const auto* a = static_cast<const wire::PlayerAway*>(raw);
            ev.number = a->number();
            ev.created = a->away();
            break;
          }
          case ServerEvent::PropertiesChanged: {
            const auto* p = static_cast<const wire::PropertiesChanged*>(raw);
            ev.number = p->player();
            add_props(ev, p->player(), p->props());
            break;
          }
          case ServerEvent::MasterChanged: ev.number = static_cast<const wire::MasterChanged*>(raw)->number(); break;
          case ServerEvent::Created: {
            const auto* e = static_cast<const wire::Created*>(raw)->entity();
            ev.id = e->id();
            ev.text = std::string(wire::text_of(e->path()));
            ev.other = e->owner();
            ev.creator = e->creator();
            if (const auto* at = e->position()) ev.position = plat::Vec3{at->x(), at->y(), at->z()};
            ev.rotation = e->rotation();
            ev.values = list_of(e->data());
            break;
          }
          case ServerEvent::Destroyed: ev.id = static_cast<const wire::Destroyed*>(raw)->id(); break;
          case ServerEvent::CreatedDestroyed: ev.number = static_cast<const wire::CreatedDestroyed*>(raw)->player(); break;
          case ServerEvent::Message: {
            const auto* m = static_cast<const wire::Message*>(raw);
            ev.id = m->id();
            ev.other = m->sender();
            ev.text = std::string(wire::text_of(m->name()));
            ev.values = list_of(m->args());
            break;
          }
          case ServerEvent::StreamState: {
            const auto* s = static_cast<const wire::StreamState*>(raw);
            ev.id = s->id();
            ev.values = list_of(s->values());
            break;
          }
          case ServerEvent::StreamStates: {
            // One StreamState each, in the event's order.
            const auto* s = static_cast<const wire::StreamStates*>(raw);
            wire::StreamStatesReader states(*s);
            EXPECT_EQ(states.error(), nullptr) << "relay sent StreamStates that do not hold together: " << states.error();
            int32_t id = 0;
            std::span<const uint8_t> bytes;
            while (states.next(&id, &bytes)) {
              Ev st;
              st.type = ServerEvent::StreamState;
              st.gathered = true;
              st.id = id;
              auto v = plat::net::decode_values(bytes);
              EXPECT_TRUE(v.has_value()) << "relay sent a bad value list";
              if (v) st.values = *v;
              out.push_back(std::move(st));
            }
            continue;
          }
          case ServerEvent::OwnerChanged: {
            const auto* o = static_cast<const wire::OwnerChanged*>(raw);
            ev.id = o->id();
            ev.other = o->owner();
            break;
          }
          case ServerEvent::SceneChanged: ev.text = std::string(wire::text_of(static_cast<const wire::SceneChanged*>(raw)->name())); break;
          case ServerEvent::Refused: {
            const auto* r = static_cast<const wire::Refused*>(raw);
            ev.id = r->id();
            ev.reason = r->reason();
            ev.number = r->op();
            break;
          }
          default: break;
        }
        out.push_back(std::move(ev));
      }
    }
  }
  return out;
}

}  // namespace relay_test

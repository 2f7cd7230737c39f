// The wire's readers of relay events: each kind's fields come out under their names, and an event
// that does not hold together (a table it needs is missing, an unknown kind, gathered streams whose
// heads and values disagree) reaches no visitor.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "relay/wire/events.h"

namespace {

namespace wire = arena::wire;
namespace events = wire::events;
using wire::ServerEvent;

// One event's frame, read back: the kind's view as the visitor saw it, or why it was refused.
struct Read {
  std::string refused;  // empty when the visitor saw the event
  std::string seen;     // the fields the visitor saw, as text
};

struct Describe {
  std::string& out;
  void operator()(const events::Joined& e) {
    out = std::string(e.room) + " you " + std::to_string(e.you) + " master " + std::to_string(e.master) + " players " +
          std::to_string(e.players.size()) + " first " + std::string(e.players[0].nickname) + " props " +
          std::to_string(e.players[0].props.size()) + " token " + std::string(e.token) + " grace " +
          std::to_string(e.grace_ms);
  }
  void operator()(const events::Created& e) {
    out = std::string(e.path) + " id " + std::to_string(e.id) + " owner " + std::to_string(e.owner) + " creator " +
          std::to_string(e.creator) + " at " + std::to_string(static_cast<int>(e.position.y));
  }
  void operator()(const events::Message& e) {
    out = std::string(e.name) + " id " + std::to_string(e.id) + " from " + std::to_string(e.sender) + " args " +
          std::to_string(e.args.size());
  }
  void operator()(const events::Refused& e) {
    out = std::string(wire::EnumNameClientOp(e.op)) + " " + wire::refusal_name(e.reason) + " id " +
          std::to_string(e.id);
  }
  void operator()(const events::StreamStates& e) {
    auto entities = e.entities;
    int32_t id = 0;
    std::span<const uint8_t> values;
    while (entities.next(&id, &values)) out += std::to_string(id) + ":" + std::to_string(values.size()) + " ";
  }
  template <class Other>
  void operator()(const Other&) {
    out = "other";
  }
};

Read read_one(const std::function<void(wire::FrameWriter&)>& add) {
  wire::FrameWriter w;
  add(w);
  const auto bytes = w.finish(wire::Side::Relay);
  wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{});
  EXPECT_EQ(reader.read(bytes), wire::Refusal::None);
  const wire::Frame* f = reader.frames().at(0);
  Read r;
  const auto kind = static_cast<ServerEvent>(f->events_type()->Get(0));
  if (const char* why = events::visit_event(kind, f->events()->Get(0), Describe{r.seen})) r.refused = why;
  return r;
}

struct Case {
  const char* what;
  std::function<void(wire::FrameWriter&)> add;
  const char* seen;  // what the visitor sees, or nullptr when refused
};

TEST(EventReaders, EachKindByItsNamesAndRefusedWhenItDoesNotHoldTogether) {
  const Case cases[] = {
      {"joined",
       [](wire::FrameWriter& w) {
         auto& fb = w.fb();
         std::vector<flatbuffers::Offset<wire::Property>> props{wire::CreateProperty(fb, w.text("hp"), 0)};
         std::vector<flatbuffers::Offset<wire::PlayerInfo>> players{
             wire::CreatePlayerInfo(fb, 3, w.text("ann"), fb.CreateVector(props), false)};
         w.add_event(ServerEvent::Joined,
                     wire::CreateJoined(fb, w.text("eu 1"), 3, 1, false, 12, fb.CreateVector(players), w.text("Arena"),
                                        w.text("tok"), true, 4000)
                         .Union());
       },
       "eu 1 you 3 master 1 players 1 first ann props 1 token tok grace 4000"},
      {"created",
       [](wire::FrameWriter& w) {
         const wire::Vec3 at(1, 7, 0);
         auto e = wire::CreateEntity(w.fb(), 42, w.text("mon01"), 2, 5, &at, 0, false, 0);
         w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), e).Union());
       },
       "mon01 id 42 owner 2 creator 5 at 7"},
      {"created without its entity",
       [](wire::FrameWriter& w) { w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb()).Union()); }, nullptr},
      {"player entered without its player",
       [](wire::FrameWriter& w) { w.add_event(ServerEvent::PlayerEntered, wire::CreatePlayerEntered(w.fb()).Union()); },
       nullptr},
      {"message",
       [](wire::FrameWriter& w) {
         auto n = w.text("hit");
         const uint8_t args[] = {1, 2, 3};
         auto a = w.payload(args);
         w.add_event(ServerEvent::Message, wire::CreateMessage(w.fb(), 4, 9, n, a).Union());
       },
       "hit id 9 from 4 args 3"},
      {"refused",
       [](wire::FrameWriter& w) {
         w.add_event(ServerEvent::Refused, wire::CreateRefused(w.fb(), static_cast<uint8_t>(wire::ClientOp::Transfer),
                                                               wire::Refusal::NotTransferable, 8)
                                               .Union());
       },
       "Transfer NotTransferable id 8"},
      {"gathered streams",
       [](wire::FrameWriter& w) {
         wire::GatheredStreams g;
         const uint8_t a[] = {1, 2}, b[] = {3};
         g.add(7, a);
         g.add(3, b);
         g.write(w);
       },
       "3:1 7:2 "},
      {"gathered streams whose values run past their end",
       [](wire::FrameWriter& w) {
         wire::GatheredStreams g;
         const uint8_t a[] = {1, 2};
         g.add(7, a);
         wire::FrameWriter whole;
         g.write(whole);
         const auto bytes = whole.finish(wire::Side::Relay);
         wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{});
         ASSERT_EQ(reader.read(bytes), wire::Refusal::None);
         const auto* s = reader.frames().at(0)->events()->GetAs<wire::StreamStates>(0);
         const auto heads = wire::bytes_of(s->heads());
         auto h = w.payload(heads);
         const uint8_t short_values[] = {1};  // one byte of the two the head promises
         auto v = w.payload(short_values);
         w.add_event(ServerEvent::StreamStates, wire::CreateStreamStates(w.fb(), h, v).Union());
       },
       nullptr},
      {"id block",
       [](wire::FrameWriter& w) { w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), 2000, 1000).Union()); },
       "other"},
      {"id block past the largest id",
       [](wire::FrameWriter& w) {
         w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), 2147483000, 1000).Union());
       },
       nullptr},
      {"id block of no ids",
       [](wire::FrameWriter& w) { w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), 5, 0).Union()); },
       nullptr},
      {"a kind this reader does not know",
       [](wire::FrameWriter& w) {
         w.add_event(static_cast<ServerEvent>(static_cast<int>(ServerEvent::MAX) + 1),
                     wire::CreateLeft(w.fb()).Union());
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read_one(c.add);
    if (c.seen) {
      EXPECT_EQ(r.refused, "");
      EXPECT_EQ(r.seen, c.seen);
    } else {
      EXPECT_NE(r.refused, "");
      EXPECT_EQ(r.seen, "") << "a refused event reached the visitor";
    }
  }
}

}  // namespace

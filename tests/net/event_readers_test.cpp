// The wire's readers of relay events as the client meets them: each kind's fields come out under
// their names, a frame of events is laid out as a peer of this protocol reads it, and an event that
// does not hold together (a flag or a reason out of range, a count its bytes cannot hold, a number
// too long, bytes left over, an unknown kind, an id block out of range, gathered streams that run
// past their end) reaches no visitor. Every kind's round trip at the edges of its fields, and every
// body cut short, are the codec's tests (tests/relay/codec_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "relay/wire/events.h"

namespace {

namespace wire = arena::wire;
namespace events = wire::events;
using wire::Bytes;
using wire::ServerEvent;

// Whether a visitor was handed the event.
struct Record {
  bool& seen;
  template <class View>
  void operator()(const View&) {
    seen = true;
  }
};

// One event's frame as the writer made it.
struct Case {
  std::string what;
  Bytes frame;
};

template <class View>
Case of(std::string what, View view) {
  wire::FrameWriter w;
  w.add(view);
  return {std::move(what), w.finish(wire::Side::Relay)};
}

Case states(std::string what, const std::vector<std::pair<int32_t, Bytes>>& entities) {
  wire::GatheredStreams g;
  for (const auto& [id, values] : entities) g.add(id, values);
  wire::FrameWriter w;
  g.write(w);
  return {std::move(what), w.finish(wire::Side::Relay)};
}

// The frame's one item, split as the client splits a relay message.
wire::Item item_of(const Case& c, wire::MessageReader& reader) {
  EXPECT_EQ(reader.read(c.frame), wire::Refusal::None);
  EXPECT_EQ(reader.items().size(), 1u);
  return reader.items().empty() ? wire::Item{} : reader.items()[0];
}

// What the fields were named for on the writer's side comes out under the same names.
struct Describe {
  std::string& out;
  void operator()(const events::Joined& e) {
    const events::Player first = *e.players.begin();
    out = std::string(e.room) + " you " + std::to_string(e.you) + " master " + std::to_string(e.master) + " players " +
          std::to_string(e.players.size()) + " first " + std::string(first.nickname) + " props " +
          std::to_string(first.props.size()) + " token " + std::string(e.token) + " grace " +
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

TEST(EventReaders, EachKindByItsNames) {
  const events::Property hp[] = {{.key = "hp", .value = {}}};
  const events::Player ann[] = {{.number = 3, .nickname = "ann", .props = events::Properties(hp), .away = false}};
  const uint8_t args[] = {1, 2, 3}, a[] = {1, 2}, b[] = {3};
  const Case cases[] = {
      of("joined", events::Joined{.room = "eu 1",
                                  .you = 3,
                                  .master = 1,
                                  .created = false,
                                  .max_players = 12,
                                  .players = wire::List<events::Player>(ann),
                                  .scene = "Arena",
                                  .token = "tok",
                                  .rejoined = true,
                                  .grace_ms = 4000}),
      of("created",
         events::Created{.id = 42, .path = "mon01", .owner = 2, .creator = 5, .position = {1, 7, 0}, .data = {}}),
      of("message", events::Message{.sender = 4, .id = 9, .name = "hit", .args = args}),
      of("refused", events::Refused{.op = wire::ClientOp::Transfer, .reason = wire::Refusal::NotTransferable, .id = 8}),
      states("gathered streams", {{7, Bytes(a, a + 2)}, {3, Bytes(b, b + 1)}}),
      of("id block", events::IdBlock{.first = 2000, .count = 1000}),
  };
  const char* expected[] = {"eu 1 you 3 master 1 players 1 first ann props 1 token tok grace 4000",
                            "mon01 id 42 owner 2 creator 5 at 7",
                            "hit id 9 from 4 args 3",
                            "Transfer NotTransferable id 8",
                            "3:1 7:2 ",
                            "other"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{});
    std::string seen;
    EXPECT_EQ(events::visit_event(item_of(cases[i], reader), Describe{seen}), nullptr);
    EXPECT_EQ(seen, expected[i]);
  }
}

// How a frame of this protocol lays out its events, byte for byte: a peer that reads it is one
// that speaks this protocol. A change here is a change an older peer would misread.
TEST(EventReaders, AFrameIsLaidOutAsThisProtocolSays) {
  const uint8_t args[] = {0xaa, 0xbb};
  wire::FrameWriter w;
  w.add(events::Message{.sender = 2, .id = -1, .name = "hit", .args = args});
  w.add(events::Created{.id = 300,
                        .path = "m",
                        .owner = 0,
                        .creator = -2,
                        .position = {1, 0, 0},
                        .rotation = -2,
                        .stream_on_change = true,
                        .data = {}});
  w.add(events::Left{});
  // clang-format off
  const Bytes expected = {
      'A', 'R', wire::kProtocol, 'e',                 // header: this protocol, the relay's events
      14, 9, 4, 1, 3, 'h', 'i', 't', 2, 0xaa, 0xbb,   // Message: sender, id, name, args
      11, 24, 0xd8, 0x04, 1, 'm', 0, 3,               // Created: id 300, path, owner, creator
      0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0,       // position (1, 0, 0)
      0, 0, 0, 0xc0, 1, 0,                            // rotation -2, on change, no data
      6, 0,                                           // Left: no body
  };
  // clang-format on

  EXPECT_EQ(w.finish(wire::Side::Relay), expected);
}

Bytes leb(uint64_t v) {
  Bytes out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Hostile {
  const char* what;
  ServerEvent kind;
  Bytes body;
  const char* reason;
};

TEST(EventReaders, AnEventThatDoesNotHoldTogetherReachesNoVisitor) {
  const auto k = [](ServerEvent e) { return e; };
  const Bytes one_room = leb(1) + Bytes{'a'} + Bytes{1, 12};
  const Hostile cases[] = {
      {"a flag other than 0 or 1", k(ServerEvent::PlayerAway), {2, 2}, "a flag other than 0 or 1"},
      {"a reason past the last",
       k(ServerEvent::JoinFailed),
       {0, static_cast<uint8_t>(wire::Refusal::MAX) + 1},
       "an unknown kind or reason"},
      {"an op past the last",
       k(ServerEvent::Refused),
       {static_cast<uint8_t>(wire::ClientOp::MAX) + 1, 1, 1},
       "an unknown kind or reason"},
      {"a count no bytes could hold", k(ServerEvent::RoomList), leb(1000) + one_room, "a list longer than its bytes"},
      {"a count over what follows", k(ServerEvent::RoomList), leb(2) + one_room + Bytes{0, 0}, "a field cut short"},
      {"a text's size past the end", k(ServerEvent::SceneChanged), {5, 'a', 'b'}, "a field's size past the end"},
      {"a number over 32 bits", k(ServerEvent::PlayerLeft), leb(uint64_t{1} << 32), "a number cut short or too large"},
      {"a number longer than its type",
       k(ServerEvent::PlayerLeft),
       {0x82, 0x80, 0x80, 0x80, 0x80, 0x00},
       "a number cut short or too large"},
      {"a number cut short", k(ServerEvent::Destroyed), {0x82}, "a number cut short or too large"},
      {"bytes left over", k(ServerEvent::Destroyed), {2, 0}, "bytes left over after the last field"},
      {"a body for a kind without one", k(ServerEvent::Left), {0}, "bytes left over after the last field"},
      {"a property cut short in a player", k(ServerEvent::PlayerEntered),
       Bytes{2} + leb(1) + Bytes{'p'} + leb(1) + leb(1) + Bytes{'k'} + leb(4) + Bytes{1, 2},
       "a field's size past the end"},
      {"an id block past the largest id", k(ServerEvent::IdBlock), leb(2 * 2147483000u) + leb(2 * 1000),
       "an id block out of range"},
      {"an id block of no ids", k(ServerEvent::IdBlock), leb(10) + leb(0), "an id block out of range"},
      {"an id block below zero", k(ServerEvent::IdBlock), leb(2 * 100 - 1) + leb(100), "an id block out of range"},
      {"gathered streams whose values run past their end", k(ServerEvent::StreamStates), leb(8) + leb(2) + Bytes{1},
       "an entity cut short or past the end"},
      {"a kind past the last",
       static_cast<ServerEvent>(static_cast<int>(ServerEvent::MAX) + 1),
       {},
       "an unknown event kind"},
      {"kind none", ServerEvent::NONE, {}, "an unknown event kind"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = false;
    const char* why = events::visit_event(c.kind, c.body, Record{seen});
    EXPECT_STREQ(why, c.reason);
    EXPECT_FALSE(seen) << "a refused event reached the visitor";
  }
}

}  // namespace

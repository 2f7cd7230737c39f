// The wire's readers of relay events: every kind written and read back equal (values at their
// edges), its fields under their names, its bytes laid out as a peer of this protocol reads them,
// and an event that does not hold together (cut short at any byte, bytes left over, a flag or a
// reason out of range, a count its bytes cannot hold, an unknown kind, an id block out of range,
// gathered streams that run past their end) reaching no visitor.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "relay/wire/events.h"

namespace {

namespace wire = arena::wire;
namespace events = wire::events;
using wire::Bytes;
using wire::ServerEvent;

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr uint32_t kMaxUint = std::numeric_limits<uint32_t>::max();

// Any view's fields as text, one by one through the view's own `fields`: what was written and what
// was read back compare as text. Floats by their bits (so -0 and NaN compare exactly), texts with
// every byte outside printable ASCII escaped, payloads by size and a hash of their bytes.
struct Show {
  std::string out;

  void add(const std::string& s) { out += s + " "; }
  void operator()(const int32_t& v) { add(std::to_string(v)); }
  void operator()(const uint32_t& v) { add(std::to_string(v) + "u"); }
  void operator()(const uint8_t& v) { add(std::to_string(v) + "b"); }
  void operator()(const bool& v) { add(v ? "true" : "false"); }
  void operator()(const float& v) {
    char s[16];
    std::snprintf(s, sizeof s, "f%08x", std::bit_cast<uint32_t>(v));
    add(s);
  }
  void operator()(const wire::Vec3& v) { (*this)(v.x), (*this)(v.y), (*this)(v.z); }
  void operator()(const std::string_view& v) {
    std::string s = "'";
    for (const char c : v) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7f) {
        s += c;
      } else {
        char e[8];
        std::snprintf(e, sizeof e, "\\x%02x", u);
        s += e;
      }
    }
    add(s + "'");
  }
  void operator()(const wire::Payload& v) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const uint8_t b : v) h = (h ^ b) * 16777619u;
    add("[" + std::to_string(v.size()) + "#" + std::to_string(h) + "]");
  }
  template <class E>
    requires std::is_enum_v<E>
  void operator()(const E& v) {
    add("e" + std::to_string(static_cast<int>(v)));
  }
  template <class T>
  void operator()(const wire::List<T>& list) {
    add("{" + std::to_string(list.size()));
    for (T element : list) element.fields(*this);
    add("}");
  }
};

template <class View>
std::string shown(View v) {
  Show s;
  v.fields(s);
  return s.out;
}

// A StreamStates event as text: each entity's id and values, in the order handed out.
std::string shown(const events::StreamStates& e) {
  auto entities = e.entities;
  int32_t id = 0;
  wire::Payload values;
  Show s;
  while (entities.next(&id, &values)) s(id), s(values);
  return s.out;
}

// What a visitor was handed: the kind of the view and its fields as text.
struct Seen {
  ServerEvent kind = ServerEvent::NONE;
  std::string fields;
};
struct Record {
  Seen& seen;
  template <class View>
  void operator()(const View& e) {
    if constexpr (requires { View::kEvent; })
      seen.kind = View::kEvent;
    else
      seen.kind = ServerEvent::StreamStates;
    seen.fields = shown(e);
  }
};

// One event of the table: its whole frame as the writer made it and its fields as written.
struct Case {
  std::string what;
  ServerEvent kind;
  Bytes frame;
  std::string fields;
};

template <class View>
Case of(std::string what, View view) {
  wire::FrameWriter w;
  w.add(view);
  return {std::move(what), View::kEvent, w.finish(wire::Side::Relay), shown(view)};
}

Case states(std::string what, const std::vector<std::pair<int32_t, Bytes>>& entities) {
  wire::GatheredStreams g;
  for (const auto& [id, values] : entities) g.add(id, values);
  wire::FrameWriter w;
  g.write(w);
  Case c{std::move(what), ServerEvent::StreamStates, w.finish(wire::Side::Relay), ""};
  std::vector<std::pair<int32_t, Bytes>> sorted = entities;
  std::sort(sorted.begin(), sorted.end());
  Show s;
  for (const auto& [id, values] : sorted) s(id), s(wire::Payload(values));
  c.fields = s.out;
  return c;
}

// Texts and payloads at their edges; they outlive the views that point at them.
const std::string_view kNul("a\0b", 3);
const std::string_view kUtf8 = "h\xc3\xa9ros \xe2\x9a\x94 \xf0\x9f\x90\x89";  // "héros ⚔ 🐉"
const Bytes kBig = [] {
  Bytes b(64 * 1024);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}();
const Bytes kSmall = {0x01, 0x00, 0xff};
const std::string kLongText(300, 'x');  // a size of two LEB128 bytes

const events::Property kProps[] = {{.key = "", .value = {}}, {.key = kNul, .value = kSmall}, {.key = kUtf8, .value = kBig}};
const events::Room kRooms[] = {{.name = "eu 1", .players = 0, .max_players = 255},
                               {.name = kUtf8, .players = 255, .max_players = 0},
                               {.name = "", .players = 12, .max_players = 12}};
const events::Player kPlayers[] = {
    {.number = 0, .nickname = "", .props = {}, .away = false},
    {.number = kMaxInt, .nickname = kUtf8, .props = events::Properties(kProps), .away = true},
    {.number = -1, .nickname = kNul, .props = events::Properties(std::span(kProps, 1)), .away = false}};
const float kDenormal = std::numeric_limits<float>::denorm_min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<Case> round_trips() {
  using namespace events;
  return {
      of("welcome", Welcome{.connection = kMaxUint}),
      of("welcome of connection 0", Welcome{.connection = 0}),
      of("room list, empty", RoomList{.rooms = {}}),
      of("room list", RoomList{.rooms = wire::List<Room>(kRooms)}),
      of("join failed", JoinFailed{.room = kNul, .reason = wire::Refusal::MAX}),
      of("joined", Joined{.room = kUtf8,
                          .you = kMaxInt,
                          .master = -1,
                          .created = true,
                          .max_players = 255,
                          .players = wire::List<Player>(kPlayers),
                          .scene = kLongText,
                          .token = kNul,
                          .rejoined = true,
                          .grace_ms = kMaxUint}),
      of("joined, all empty", Joined{.room = "", .players = {}, .scene = "", .token = ""}),
      of("id block up to the largest id", IdBlock{.first = 0, .count = kMaxInt}),
      of("id block of the largest id", IdBlock{.first = kMaxInt - 1, .count = 1}),
      of("left", Left{}),
      of("player entered", PlayerEntered{.player = kPlayers[1]}),
      of("player left", PlayerLeft{.number = kMinInt}),
      of("properties changed", PropertiesChanged{.player = -1, .props = Properties(kProps)}),
      of("master changed", MasterChanged{.number = kMaxInt}),
      of("created", Created{.id = kMaxInt,
                            .path = kUtf8,
                            .owner = 0,
                            .creator = kMinInt,
                            .position = {-0.0f, FLT_MAX, kDenormal},
                            .rotation = kNaN,
                            .stream_on_change = true,
                            .data = kBig}),
      of("created of no id", Created{.id = -1, .path = "", .position = {}, .data = {}}),
      of("destroyed", Destroyed{.id = -1}),
      of("created destroyed", CreatedDestroyed{.player = kMaxInt}),
      of("message", Message{.sender = kMinInt, .id = -1, .name = kNul, .args = kBig}),
      of("message without arguments", Message{.sender = 0, .id = kMaxInt, .name = kLongText, .args = {}}),
      of("stream state", StreamState{.id = kMaxInt, .values = kBig}),
      of("stream state, empty", StreamState{.id = -1, .values = {}}),
      of("owner changed", OwnerChanged{.id = -1, .owner = kMinInt}),
      of("scene changed", SceneChanged{.name = kUtf8}),
      of("refused", Refused{.op = wire::ClientOp::MAX, .reason = wire::Refusal::MAX, .id = -1}),
      of("pong", Pong{.stamp = kMaxUint}),
      states("gathered streams", {{kMaxInt, kSmall}, {0, {}}, {5, kSmall}, {127, kSmall}, {128, kBig}}),
      states("gathered streams, none", {}),
      of("player away", PlayerAway{.number = kMaxInt, .away = true}),
      of("player back", PlayerAway{.number = -1, .away = false}),
  };
}

// The frame's one item, split as the client splits a relay message.
wire::Item item_of(const Case& c, wire::MessageReader& reader) {
  EXPECT_EQ(reader.read(c.frame), wire::Refusal::None);
  EXPECT_EQ(reader.items().size(), 1u);
  return reader.items().empty() ? wire::Item{} : reader.items()[0];
}

// Larger than a relay message may be: the 64 KB payloads are read here as bodies alone.
const wire::ReaderLimits kRoomy{1u << 20, 1024};

TEST(EventReaders, EveryKindReadsBackWhatWasWritten) {
  std::set<ServerEvent> kinds;
  for (const Case& c : round_trips()) {
    SCOPED_TRACE(c.what);
    wire::MessageReader reader(wire::Side::Relay, kRoomy);
    const wire::Item item = item_of(c, reader);
    EXPECT_EQ(item.kind, static_cast<uint8_t>(c.kind));
    Seen seen;
    EXPECT_EQ(events::visit_event(item, Record{seen}), nullptr);
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_EQ(seen.fields, c.fields);
    kinds.insert(seen.kind);
  }
  for (int k = 1; k <= static_cast<int>(ServerEvent::MAX); ++k)
    EXPECT_TRUE(kinds.count(static_cast<ServerEvent>(k))) << events::kind_name(static_cast<ServerEvent>(k))
                                                          << " has no round trip";
}

TEST(EventReaders, ABodyCutShortAtAnyByteOrWithABytePastItsEndIsRefused) {
  for (const Case& c : round_trips()) {
    SCOPED_TRACE(c.what);
    wire::MessageReader reader(wire::Side::Relay, kRoomy);
    const wire::Item item = item_of(c, reader);
    for (size_t cut = 0; cut < item.body.size(); ++cut) {
      Seen seen;
      const char* why = events::visit_event(c.kind, item.body.first(cut), Record{seen});
      if (c.kind == ServerEvent::StreamStates && !why) {
        // Entities stand one after another: cut between two, the event holds those before.
        ASSERT_TRUE(c.fields.starts_with(seen.fields) && seen.fields.size() < c.fields.size()) << "cut at " << cut;
        continue;
      }
      ASSERT_NE(why, nullptr) << "cut at " << cut << " of " << item.body.size();
      ASSERT_EQ(seen.kind, ServerEvent::NONE) << "a refused event reached the visitor, cut at " << cut;
    }
    Bytes longer(item.body.begin(), item.body.end());
    longer.push_back(0);
    Seen seen;
    EXPECT_NE(events::visit_event(c.kind, longer, Record{seen}), nullptr);
    EXPECT_EQ(seen.kind, ServerEvent::NONE);
  }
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
  const events::Player ann[] = {
      {.number = 3, .nickname = "ann", .props = events::Properties(hp), .away = false}};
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
      of("refused",
         events::Refused{.op = wire::ClientOp::Transfer, .reason = wire::Refusal::NotTransferable, .id = 8}),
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
  w.add(events::Created{.id = 300, .path = "m", .owner = 0, .creator = -2, .position = {1, 0, 0}, .rotation = -2,
                        .stream_on_change = true, .data = {}});
  w.add(events::Left{});
  const Bytes expected = {
      'A', 'R', 4, 'e',                                        // header: protocol 4, the relay's events
      14, 9, 4, 1, 3, 'h', 'i', 't', 2, 0xaa, 0xbb,            // Message: sender, id, name, args
      11, 24, 0xd8, 0x04, 1, 'm', 0, 3,                        // Created: id 300, path, owner, creator
      0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0,                // position (1, 0, 0)
      0, 0, 0, 0xc0, 1, 0,                                     // rotation -2, on change, no data
      6, 0,                                                    // Left: no body
  };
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
      {"a reason past the last", k(ServerEvent::JoinFailed), {0, static_cast<uint8_t>(wire::Refusal::MAX) + 1},
       "an unknown kind or reason"},
      {"an op past the last", k(ServerEvent::Refused),
       {static_cast<uint8_t>(wire::ClientOp::MAX) + 1, 1, 1},
       "an unknown kind or reason"},
      {"a count no bytes could hold", k(ServerEvent::RoomList), leb(1000) + one_room, "a list longer than its bytes"},
      {"a count over what follows", k(ServerEvent::RoomList), leb(2) + one_room + Bytes{0, 0}, "a field cut short"},
      {"a text's size past the end", k(ServerEvent::SceneChanged), {5, 'a', 'b'}, "a field's size past the end"},
      {"a number over 32 bits", k(ServerEvent::PlayerLeft), leb(uint64_t{1} << 32), "a number cut short or too large"},
      {"a number longer than its type", k(ServerEvent::PlayerLeft), {0x82, 0x80, 0x80, 0x80, 0x80, 0x00},
       "a number cut short or too large"},
      {"a number cut short", k(ServerEvent::Destroyed), {0x82}, "a number cut short or too large"},
      {"bytes left over", k(ServerEvent::Destroyed), {2, 0}, "bytes left over after the last field"},
      {"a body for a kind without one", k(ServerEvent::Left), {0}, "bytes left over after the last field"},
      {"a property cut short in a player", k(ServerEvent::PlayerEntered),
       Bytes{2} + leb(1) + Bytes{'p'} + leb(1) + leb(1) + Bytes{'k'} + leb(4) + Bytes{1, 2}, "a field's size past the end"},
      {"an id block past the largest id", k(ServerEvent::IdBlock), leb(2 * 2147483000u) + leb(2 * 1000),
       "an id block out of range"},
      {"an id block of no ids", k(ServerEvent::IdBlock), leb(10) + leb(0), "an id block out of range"},
      {"an id block below zero", k(ServerEvent::IdBlock), leb(2 * 100 - 1) + leb(100), "an id block out of range"},
      {"gathered streams whose values run past their end", k(ServerEvent::StreamStates), leb(8) + leb(2) + Bytes{1},
       "an entity cut short or past the end"},
      {"a kind past the last", static_cast<ServerEvent>(static_cast<int>(ServerEvent::MAX) + 1), {},
       "an unknown event kind"},
      {"kind none", ServerEvent::NONE, {}, "an unknown event kind"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    const char* why = events::visit_event(c.kind, c.body, Record{seen});
    EXPECT_STREQ(why, c.reason);
    EXPECT_EQ(seen.kind, ServerEvent::NONE) << "a refused event reached the visitor";
  }
}

}  // namespace

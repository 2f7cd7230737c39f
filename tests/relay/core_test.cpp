// The relay core's rules, driven without sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cfloat>
#include <limits>
#include <cstdlib>

#include "harness.h"

namespace relay_test {
namespace {

using plat::net::Value;
using plat::net::ValueList;
using namespace std::chrono_literals;

// Three players in "eu 1" (A master) and one entity of each kind the rules care about.
class RoomTest : public ::testing::Test {
 protected:
  // The join order fixes the player numbers the table writes as literals: A is 1, B is 2, C is 3.
  // The three entities placed by A take consecutive ids from the start of A's block and the
  // building takes the first id of B's, so a test needing a fresh id starts at commander + 3 or
  // building + 1.
  void SetUp() override {
    a = h.joined("eu 1", "ann", &na);
    b = h.joined("eu 1", "bob", &nb);
    c = h.joined("eu 1", "cid", &nc);
    commander = h.first_id[a];
    monster = commander + 1;
    node = commander + 2;
    building = h.first_id[b];
    // One frame creates the commander as A's own entity and the monster and node as room entities
    // (the `true` argument). The creation order, commander, monster, node, then building, is what
    // the late-joiner test expects to read back.
    h.in(a, frame([&](wire::FrameWriter& w) {
           op::add_create(w, commander, "Player");
           op::add_create(w, monster, "mon01", true, values({Value(3), Value(40)}));
           op::add_create(w, node, "Wood", true);
         }));
    h.in(b, op::create(building, "Home/Fram", false, values({Value(commander)})));
    // The tests count events exactly, so the notices caused by the setup have to be gone before a
    // test body runs.
    h.drain();
  }

  // The refusals `conn` was told about since the last take.
  std::vector<Refusal> refusals_to(ConnId conn) {
    // Taking empties the connection's queue, so every other kind of event waiting there is dropped
    // as well. A test that needs both refusals and other events has to take once and filter the
    // result itself.
    std::vector<Refusal> out;
    for (const auto& e : of(h.take(conn), ServerEvent::Refused)) out.push_back(e.reason);
    return out;
  }

  // GoogleTest builds a new fixture object for each test and each table row, so every one gets its
  // own relay, and nothing a test destroys or hands over is felt by the next.
  Harness h;
  // These are connection handles, used to send and to take events. The numbers below are the
  // players' numbers inside the room, which is what operations and notices carry; the two are not
  // interchangeable.
  ConnId a = 0, b = 0, c = 0;
  int32_t na = 0, nb = 0, nc = 0;
  int32_t commander = 0, monster = 0, node = 0, building = 0;
};

// The fixture's entities, for building a case's message.
struct Ids {
  // The authority test fills this by position, so reordering the fields would silently swap ids of
  // the same type.
  int32_t commander, monster, node, building;
};

// NaN compares unequal to everything, itself included, so the tests look at the refusal or call
// std::isfinite instead of comparing a received value with this one.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every authority rule, refused and allowed, as one table: who sends what,
// what the sender hears back, and what the third player sees.
struct AuthorityCase {
  // Appended to the assertions as their label and used by PrintTo, so a failing row can be found
  // from the output.
  const char* what;
  char sender;  // 'a' (master, player 1), 'b' (2), 'c' (3)
  // A function rather than ready bytes, because the table is built before any fixture exists and
  // the entity ids are known only once SetUp has run.
  std::function<Bytes(const Ids&)> message;
  Refusal refusal;        // None: applied
  // Read only for rows that are applied and not sent by C. In a refused row it is a filler, since
  // there the test requires that C receives nothing at all.
  ServerEvent seen_by_c;  // what C receives when applied by A or B
};
// GoogleTest finds this overload through the argument's namespace. Without it a parameter with no
// printer is shown as a dump of its bytes.
void PrintTo(const AuthorityCase& c, std::ostream* os) { *os << c.what; }

// Joins the three-player room to the table, so SetUp runs again for each row and a row may destroy
// or hand over entities freely.
class AuthorityTest : public RoomTest, public ::testing::WithParamInterface<AuthorityCase> {};

// Each refused row should break one rule, or show which rule answers first. B does not control the
// commander or the monster, yet transferring the commander gives NotTransferable and naming player
// 77 gives UnknownPlayer, so both of those are settled before the controller check. Keep that
// precedence in mind when adding a row that breaks two rules.
const AuthorityCase kAuthority[] = {
    {"stream from the owner", 'a', [](const Ids& t) { return op::stream(t.commander, values({Value(100.0f)})); },
     Refusal::None, ServerEvent::StreamState},
    {"stream from another player", 'b', [](const Ids& t) { return op::stream(t.commander, values({Value(1.0f)})); },
     Refusal::NotController, ServerEvent::NONE},
    {"stream of a room entity from the master", 'a',
     [](const Ids& t) { return op::stream(t.monster, values({Value(9.0f)})); }, Refusal::None,
     ServerEvent::StreamState},
    {"stream of a room entity from a non-master", 'b',
     [](const Ids& t) { return op::stream(t.monster, values({Value(9.0f)})); }, Refusal::NotController,
     ServerEvent::NONE},
    {"stream of an unknown entity", 'a', [](const Ids&) { return op::stream(999999, values({Value(1)})); },
     Refusal::UnknownEntity, ServerEvent::NONE},
    {"stream values that are not a value list", 'a',
     [](const Ids& t) {
       // Raw bytes go in where an encoded value list belongs. The sender owns the commander, so
       // authority is not in question, and the answer is BadPayload rather than Malformed: the op
       // reads, its values do not.
       return op::stream(t.commander, Bytes{1, 2, 3, 4});
     },
     Refusal::BadPayload, ServerEvent::NONE},
    {"destroy by the owner", 'b', [](const Ids& t) { return op::destroy(t.building); }, Refusal::None,
     ServerEvent::Destroyed},
    {"destroy by another player", 'c', [](const Ids& t) { return op::destroy(t.building); }, Refusal::NotController,
     ServerEvent::NONE},
    {"destroy of a room entity by the master", 'a', [](const Ids& t) { return op::destroy(t.node); }, Refusal::None,
     ServerEvent::Destroyed},
    {"destroy of a room entity by a non-master", 'c', [](const Ids& t) { return op::destroy(t.node); },
     Refusal::NotController, ServerEvent::NONE},
    {"transfer of a monster from the master that controls it", 'a',
     [](const Ids& t) { return op::transfer(t.monster, 2); }, Refusal::None, ServerEvent::OwnerChanged},
    {"transfer of a resource node from the master that controls it", 'a',
     [](const Ids& t) { return op::transfer(t.node, 2); }, Refusal::None, ServerEvent::OwnerChanged},
    {"a resource node taken by a client that does not control it", 'b',
     [](const Ids& t) { return op::transfer(t.node, 2); }, Refusal::NotController, ServerEvent::NONE},
    {"transfer of a building by its owner", 'b', [](const Ids& t) { return op::transfer(t.building, 1); },
     Refusal::None, ServerEvent::OwnerChanged},
    {"a building taken by the master, who does not own it", 'a',
     [](const Ids& t) { return op::transfer(t.building, 1); }, Refusal::NotController, ServerEvent::NONE},
    {"a building handed between others", 'c', [](const Ids& t) { return op::transfer(t.building, 1); },
     Refusal::NotController, ServerEvent::NONE},
    {"transfer of a commander", 'b', [](const Ids& t) { return op::transfer(t.commander, 2); },
     Refusal::NotTransferable, ServerEvent::NONE},
    {"transfer to a player not in the room", 'b', [](const Ids& t) { return op::transfer(t.monster, 77); },
     Refusal::UnknownPlayer, ServerEvent::NONE},
    {"transfer of an unknown entity", 'b', [](const Ids&) { return op::transfer(424242, 2); }, Refusal::UnknownEntity,
     ServerEvent::NONE},
    {"room entity from the master", 'a', [](const Ids& t) { return op::create(t.commander + 3, "mon01", true); },
     Refusal::None, ServerEvent::Created},
    {"room entity from a non-master", 'c', [](const Ids&) { return op::create(1, "mon01", true); }, Refusal::NotMaster,
     ServerEvent::NONE},
    {"own entity with an id outside the granted block", 'c',
     [](const Ids& t) { return op::create(t.commander, "Player"); }, Refusal::BadId, ServerEvent::NONE},
    {"own entity with a reused id", 'a', [](const Ids& t) { return op::create(t.commander, "Player"); }, Refusal::BadId,
     ServerEvent::NONE},
    {"instantiation data over its limit", 'b',
     [](const Ids& t) {
       // The id is the next free one in B's block and the prefab name is one the setup already
       // used, which leaves the 2000-character string as the reason for the refusal.
       return op::create(t.building + 1, "Home/Fram", false, values({Value(std::string(2000, 'x'))}));
     },
     Refusal::DataTooLarge, ServerEvent::NONE},
    {"properties of the sender's own player", 'b',
     [](const Ids&) {
       // Player 2 is B, the sender. The next row sends the same property for player 1, which is A,
       // and is refused.
       return op::props(2, {{"color", Value(4)}});
     },
     Refusal::None, ServerEvent::PropertiesChanged},
    {"properties of another player", 'b',
     [](const Ids&) {
       return op::props(1, {{"color", Value(4)}});
     },
     Refusal::NotOwnPlayer, ServerEvent::NONE},
    {"master hand-over from the master", 'a', [](const Ids&) { return op::set_master(3); }, Refusal::None,
     ServerEvent::MasterChanged},
    {"master hand-over from a non-master", 'b', [](const Ids&) { return op::set_master(3); }, Refusal::NotMaster,
     ServerEvent::NONE},
    {"master hand-over to a player not in the room", 'a', [](const Ids&) { return op::set_master(99); },
     Refusal::UnknownPlayer, ServerEvent::NONE},
    {"scene from the master", 'a', [](const Ids&) { return op::load_scene("room_game"); }, Refusal::None,
     ServerEvent::SceneChanged},
    {"scene from a non-master", 'b', [](const Ids&) { return op::load_scene("room_game"); }, Refusal::NotMaster,
     ServerEvent::NONE},
    {"message to an entity", 'b',
     [](const Ids& t) {
       // C is neither the sender nor the owner of the commander; it receives the message because
       // the target is All.
       return op::send(t.commander, "AddSocreKill", wire::SendTarget::All, values({Value(10), Value(10)}));
     },
     Refusal::None, ServerEvent::Message},
    {"message to an unknown entity", 'b', [](const Ids&) { return op::send(555555, "Del"); }, Refusal::UnknownEntity,
     ServerEvent::NONE},
    {"creation at a NaN position", 'b',
     [](const Ids& t) {
       // Non-finite numbers in an op's own fields, position or rotation, make the frame Malformed.
       // The same numbers inside a value list or a property give BadPayload, as the later rows
       // show. The five rows from here put the bad number in x, y, z and the rotation in turn, so
       // that each field's check is exercised.
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{kNaN, 0, 0});
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"creation at an infinite position", 'b',
     [](const Ids& t) {
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{0, -kInf, 0});
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"creation at an infinite depth", 'b',
     [](const Ids& t) {
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{0, 0, kInf});
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"creation with a NaN rotation", 'b',
     [](const Ids& t) {
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{1, 2, 0}, kNaN);
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"creation with an infinite rotation", 'b',
     [](const Ids& t) {
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{1, 2, 0}, kInf);
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"creation at the largest finite position", 'b',
     [](const Ids& t) {
       // The widest finite coordinates and the smallest positive float as rotation must pass, so
       // the check may reject only NaN and the infinities, not large or subnormal numbers.
       return op::create_at(t.building + 1, "Home/Fram", wire::Vec3{FLT_MAX, -FLT_MAX, 0}, FLT_TRUE_MIN);
     },
     Refusal::None, ServerEvent::Created},
    {"instantiation data with a NaN", 'b',
     [](const Ids& t) { return op::create(t.building + 1, "Home/Fram", false, values({Value(kNaN)})); },
     Refusal::BadPayload, ServerEvent::NONE},
    {"stream with a NaN value", 'a', [](const Ids& t) { return op::stream(t.commander, values({Value(kNaN)})); },
     Refusal::BadPayload, ServerEvent::NONE},
    {"message with an infinite argument", 'b',
     [](const Ids& t) { return op::send(t.commander, "SAMM", wire::SendTarget::All, values({Value(kInf)})); },
     Refusal::BadPayload, ServerEvent::NONE},
    {"property with an infinite value", 'b',
     [](const Ids&) {
       // Player 2 is the sender's own, so the value is the one thing to object to.
       return op::props(2, {{"score", Value(-kInf)}});
     },
     Refusal::BadPayload, ServerEvent::NONE},
    {"nickname over its limit", 'b', [](const Ids&) { return op::nickname(std::string(33, 'n')); },
     Refusal::NameTooLong, ServerEvent::NONE},
    {"join while in a room", 'b', [](const Ids&) { return op::join("eu 2"); }, Refusal::BadState, ServerEvent::NONE},
    // A frame is read whole before any of it is applied: one op that does not read, and the good
    // ones before it are not applied either.
    {"a message before an op cut short", 'b',
     [](const Ids& t) {
       return frame([&](wire::FrameWriter& w) {
         // This message would be accepted alone, as an earlier row shows for the same entity. C
         // must still receive nothing, which proves that the failure of the second op holds back
         // the first.
         w.add(wire::ops::Send{t.commander, "Del", wire::SendTarget::All, {}});
         // A ping with an empty body is the op that does not read.
         op::add_body(w, wire::ClientOp::Ping, {});
       });
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"a destroy before a flag of 2", 'b',
     [](const Ids& t) {
       return frame([&](wire::FrameWriter& w) {
         // B owns the building, so alone this destroy would succeed and C would see Destroyed.
         w.add(wire::ops::Destroy{t.building});
         // The first body byte is the flag; 2 is neither false nor true and has to be rejected
         // rather than taken as true.
         op::add_body(w, wire::ClientOp::Background, {2, 0});
       });
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"a creation with a byte left over", 'b',
     [](const Ids& t) {
       Bytes m = op::create(t.building + 1, "Home/Fram");
       // The message starts as a valid creation, so the added byte and the size that covers it are
       // its sole defect.
       m.push_back(0);
       // Raising the stored size puts the added byte inside the creation's body. Without this step
       // the byte would lie after the body, and the case would test a stray op instead of a body
       // with something left over.
       ++m[wire::kHeaderBytes + 1];  // the body's size, under 128
       return m;
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"properties counted past their bytes", 'b',
     [](const Ids&) {
       return frame([](wire::FrameWriter& w) {
         // The count in this body promises more properties than the few bytes after it could hold,
         // so the reader has to stop at the end of the body rather than trust the count.
         op::add_body(w, wire::ClientOp::SetProperties, {4, 0xe8, 0x07, 1, 'k', 0});
       });
     },
     Refusal::Malformed, ServerEvent::NONE},
    {"a send to a target past the last", 'b',
     [](const Ids&) {
       // Written as a raw body so that the target byte can hold a number with no SendTarget behind
       // it.
       return frame([](wire::FrameWriter& w) { op::add_body(w, wire::ClientOp::Send, {1, 1, 'x', 2, 0}); });
     },
     Refusal::Malformed, ServerEvent::NONE},
};

// Sends the row's message, then checks three views of the outcome: what the sender was told, the
// relay's own refusal counter, and what the uninvolved player C received. A last stream shows that
// the room still works afterwards.
TEST_P(AuthorityTest, AppliesOrRefusesAndTheRoomGoesOn) {
  const auto& tc = GetParam();
  const ConnId sender = tc.sender == 'a' ? a : tc.sender == 'b' ? b : c;
  // Read before sending so that the check below measures the change made by this one message,
  // whatever the counter held already.
  const uint64_t before = h.core.stats().refused(tc.refusal);
  h.in(sender, tc.message(Ids{commander, monster, node, building}));
  // This must come before C's queue is taken. When C is the sender it also empties that queue,
  // which is why the checks on to_c are skipped for rows sent by C.
  const auto to_sender = refusals_to(sender);
  const auto to_c = h.take(c);
  if (tc.refusal == Refusal::None) {
    EXPECT_TRUE(to_sender.empty()) << tc.what;
    if (sender != c) {
      // Exactly one event: a second notice for the same operation would be an error too. ASSERT
      // stops the test here, so the index on the next line cannot run past an empty vector.
      ASSERT_EQ(to_c.size(), 1u) << tc.what;
      EXPECT_EQ(to_c[0].type, tc.seen_by_c) << tc.what;
    }
  } else {
    // Comparing with a one-element vector also requires a single refusal per frame, even for the
    // rows whose frame carries two ops.
    EXPECT_EQ(to_sender, std::vector<Refusal>{tc.refusal}) << tc.what;
    EXPECT_EQ(h.core.stats().refused(tc.refusal), before + 1) << tc.what;
    if (sender != c) { EXPECT_TRUE(to_c.empty()) << tc.what << ": a refused operation reached another client"; }
  }
  // The room goes on: the master's next stream reaches the others.
  h.take(a), h.take(b);
  // A owns the commander, so this is allowed even after the row that makes player 3 the master.
  // B's queue was emptied just above because a row may itself have sent B a StreamState, which
  // would spoil the count of one.
  h.in(a, op::stream(commander, values({Value(1.0f)})));
  EXPECT_EQ(of(h.take(b), ServerEvent::StreamState).size(), 1u) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(Rules, AuthorityTest, ::testing::ValuesIn(kAuthority), CaseName());

TEST_F(RoomTest, OnlyTheControllerHandsOverAndEveryClientHearsTheNoticesInRelayOrder) {
  // C and B both claim the monster for themselves: neither controls it, so neither counts.
  h.in(c, op::transfer(monster, nc));
  // B asks after C, and each is refused on its own. Neither request changes the owner, so the
  // hand-over by A further down still starts from a monster that the master controls.
  h.in(b, op::transfer(monster, nb));
  EXPECT_EQ(refusals_to(c), std::vector<Refusal>{Refusal::NotController});
  EXPECT_EQ(refusals_to(b), std::vector<Refusal>{Refusal::NotController});
  // The master, which controls it, hands it to C; C, its owner now, hands it on to B. The
  // transferring clients hear their own notices too.
  h.in(a, op::transfer(monster, nc));
  // This works only because the relay has applied A's transfer by now: C gained control with the
  // previous frame.
  h.in(c, op::transfer(monster, nb));
  // Reading the refusals emptied the queues of B and C, so the two accepted transfers are what
  // remains. For example, with A, B and C numbered 1, 2 and 3, every client must read new owner 3,
  // then 2.
  for (ConnId conn : {a, b, c}) {
    const auto notices = of(h.take(conn), ServerEvent::OwnerChanged);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].other, nc);
    EXPECT_EQ(notices[1].other, nb);
  }
  // The relay agrees: only B may stream it now, and only B may hand it over.
  h.in(c, op::stream(monster, values({Value(5.0f)})));
  EXPECT_EQ(refusals_to(c), std::vector<Refusal>{Refusal::NotController});
  // A is still the master, but that role controls room entities while they have no player as
  // owner. B holds the monster now, so A is refused like anyone else.
  h.in(a, op::transfer(monster, na));
  EXPECT_EQ(refusals_to(a), std::vector<Refusal>{Refusal::NotController});
  h.in(b, op::stream(monster, values({Value(5.0f)})));
  EXPECT_TRUE(refusals_to(b).empty());
}

TEST_F(RoomTest, MessagesToAllSkipTheSenderAndViaServerComeBackToIt) {
  // The commander belongs to A, yet the message goes to every other member; the entity's owner is
  // not singled out.
  h.in(b, op::send(commander, "SAMM", wire::SendTarget::All, values({Value(45.0f)})));
  EXPECT_TRUE(of(h.take(b), ServerEvent::Message).empty());
  EXPECT_EQ(of(h.take(a), ServerEvent::Message).size(), 1u);
  // C's copy of the first message is still queued and would make the next count two instead of
  // one.
  h.drain();
  h.in(b, op::send(node, "Del", wire::SendTarget::AllViaServer));
  for (ConnId conn : {a, b, c}) {
    const auto m = of(h.take(conn), ServerEvent::Message);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, "Del");
    // For a message, `other` is the sender's number, here B's, even in the copy that B itself gets
    // back.
    EXPECT_EQ(m[0].other, nb);
  }
}

// A recipient's events as short lines: "stream ID VALUE" (first float value) and "msg NAME".
std::vector<std::string> lines_of(const std::vector<Ev>& evs) {
  // The value is cut to a whole number, so tests should stream integral floats to keep the text
  // exact. A stream that did not arrive gathered gains " (alone)", which makes the comparisons
  // below fail, since no expected line has that mark. Other event types are left out.
  std::vector<std::string> out;
  for (const auto& e : evs) {
    if (e.type == ServerEvent::StreamState)
      out.push_back("stream " + std::to_string(e.id) + " " +
                    std::to_string(static_cast<int>(e.values.at(0).as_float())) + (e.gathered ? "" : " (alone)"));
    else if (e.type == ServerEvent::Message)
      out.push_back("msg " + e.text);
  }
  return out;
}

TEST_F(RoomTest, StreamsAndMessagesOfOneSenderArriveInTheOrderSent) {
  const auto id = std::to_string(commander);
  h.in(a, op::stream(commander, values({Value(1.0f)})));
  h.in(a, op::send(commander, "SAMM", wire::SendTarget::All, values({Value(45.0f)})));
  h.in(a, op::stream(commander, values({Value(2.0f)})));
  // Both states of the commander arrive because they were sent in separate frames. Merging them
  // would lose the 1 or move a state across the message between them.
  EXPECT_EQ(lines_of(h.take(b)), (std::vector<std::string>{"stream " + id + " 1", "msg SAMM", "stream " + id + " 2"}));
  EXPECT_TRUE(lines_of(h.take(a)).empty()) << "a sender is not sent back its own streams alone";
}

// A sender's updates leave with its frame, to the others; so each member sees the room's streams
// and messages in the order the relay took them, and nothing waits once a frame is handled.
TEST_F(RoomTest, StreamsLeaveWithTheirSendersFrameInTheOrderTheRelayTookThem) {
  h.in(a, op::stream(monster, values({Value(3.0f)})));
  h.in(b, op::stream(building, values({Value(4.0f)})));
  // Checked without advancing the clock, so the updates cannot have waited for a timed tick.
  EXPECT_FALSE(h.core.streams_waiting());
  // Looks into the sink directly, before C sends anything, so C's own frame cannot be what pushed
  // the updates out.
  EXPECT_FALSE(h.sink.frames[c].empty()) << "the updates left with their senders' frames";
  h.in(c, op::send(node, "Del", wire::SendTarget::AllViaServer));
  const auto m = std::to_string(monster), bu = std::to_string(building);
  // A's own monster stream is absent here and B's own building stream is absent in the next check.
  // C streamed nothing and so sees both, in the order they were sent.
  EXPECT_EQ(lines_of(h.take(a)), (std::vector<std::string>{"stream " + bu + " 4", "msg Del"}));
  EXPECT_EQ(lines_of(h.take(b)), (std::vector<std::string>{"stream " + m + " 3", "msg Del"}));
  EXPECT_EQ(lines_of(h.take(c)), (std::vector<std::string>{"stream " + m + " 3", "stream " + bu + " 4", "msg Del"}));
}

// Within one frame each entity's latest state wins, in one event for each other member.
TEST_F(RoomTest, WithinAFrameTheLatestStateOfEachEntityWins) {
  // The frame carries commander 1, monster 7, commander 2. What leaves is commander 2, then
  // monster 7: the later value replaces the earlier one and keeps the entity's first place in the
  // order.
  h.in(a, frame([&](wire::FrameWriter& w) {
         for (auto [id, v] : {std::pair{commander, 1.0f}, {monster, 7.0f}, {commander, 2.0f}}) {
           w.add(wire::ops::Stream{id, values({Value(v)})});
         }
       }));
  // Counts raw frames before anything is taken, as taking would empty the queues. One each for B
  // and C gives 2; sending each update separately would give more.
  size_t frames = 0;
  for (ConnId conn : {b, c}) frames += h.sink.frames[conn].size();
  EXPECT_EQ(frames, 2u) << "one frame for each other member";
  EXPECT_TRUE(h.sink.frames[a].empty()) << "none back to the sender";
  const auto seen = h.take(b);
  EXPECT_EQ(lines_of(seen), (std::vector<std::string>{"stream " + std::to_string(commander) + " 2",
                                                      "stream " + std::to_string(monster) + " 7"}));
  // A late joiner starts from the same latest state.
  const ConnId d = h.connect();
  h.in(d, op::join("eu 1"));
  // Entities that never streamed, here the node and the building, must not appear, so the
  // comparison is with the whole map.
  std::map<int32_t, float> states;
  for (const auto& e : of(h.take(d), ServerEvent::StreamState)) states[e.id] = e.values.at(0).as_float();
  EXPECT_EQ(states, (std::map<int32_t, float>{{commander, 2.0f}, {monster, 7.0f}}));
}

// What a late joiner is told about each entity: id -> {owner, creator}.
std::map<int32_t, std::pair<int32_t, int32_t>> snapshot_of(Harness& h, ConnId* joiner) {
  // Reading the room this way changes it: the joiner stays as one more player and uses up a player
  // number. The relay's state is seen as a client sees it, not through its internals.
  const ConnId d = h.connect();
  h.in(d, op::join("eu 1"));
  std::map<int32_t, std::pair<int32_t, int32_t>> out;
  for (const auto& e : of(h.take(d), ServerEvent::Created)) out[e.id] = {e.other, e.creator};
  // Null is accepted when the caller has no further use for the joiner's connection.
  if (joiner) *joiner = d;
  return out;
}

TEST_F(RoomTest, LeavingPlayersEntitiesGoAndWhatItHeldReturnsToItsCreator) {
  h.in(c, op::transfer(building, nc));  // C holds B's building
  h.in(b, op::transfer(monster, nb));   // B holds the room's monster
  h.drain();
  h.in(b, op::leave());
  const auto seen = of(h.take(c), ServerEvent::PlayerLeft);
  // One notice carries the leaving player's number; the entities that went with it are checked
  // through the snapshot instead.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].number, nb);
  // B's building went although C held it; the monster is the room's again.
  const auto snap = snapshot_of(h, nullptr);
  EXPECT_FALSE(snap.count(building));
  ASSERT_TRUE(snap.count(monster));
  // Zero as owner and as creator marks an entity that belongs to the room rather than to a player.
  EXPECT_EQ(snap.at(monster), std::make_pair(0, 0));
  // A is still the master, since it was B who left, so it is the one entitled to stream a room
  // entity.
  h.in(a, op::stream(monster, values({Value(1.0f)})));
  EXPECT_TRUE(refusals_to(a).empty()) << "the master does not control the returned monster";
}

TEST_F(RoomTest, DestroyCreatedRemovesEvenTakenOverEntitiesAndReturnsHeldOnes) {
  h.in(c, op::transfer(building, nc));  // C took B's building
  h.in(b, op::transfer(node, nb));      // B took the room's node
  h.drain();
  h.in(b, op::destroy_created());
  const auto seen = of(h.take(c), ServerEvent::CreatedDestroyed);
  // C gets a single CreatedDestroyed notice naming the player whose creations went. B itself stays
  // in the room.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].number, nb);
  const auto snap = snapshot_of(h, nullptr);
  EXPECT_FALSE(snap.count(building));
  EXPECT_EQ(snap.at(node), std::make_pair(0, 0));
  // A's commander keeps A as owner and creator: the operation touches the sender's creations and
  // not those of others.
  EXPECT_EQ(snap.at(commander), std::make_pair(na, na));
}

TEST_F(RoomTest, NonFiniteNumbersAreKeptFromLateJoinersAndTheRefusedIdStaysFree) {
  const int32_t next = building + 1;
  // This good state has to survive the refused stream below and is what the late joiner must
  // receive.
  h.in(a, op::stream(commander, values({Value(80.0f)})));
  // Both creations use the same id on purpose. If a refused one marked the id as used, the valid
  // creation further down would be refused with BadId.
  h.in(b, op::create_at(next, "Home/Fram", wire::Vec3{kNaN, 5, 0}));
  h.in(b, op::create_at(next, "Home/Fram", wire::Vec3{3, 5, 0}, -kInf));
  // The second value is fine, but one NaN rejects the whole list; no part of it may replace the
  // stored 80.
  h.in(a, op::stream(commander, values({Value(kNaN), Value(1)})));
  h.in(b, op::send(commander, "SAMM", wire::SendTarget::AllViaServer, values({Value(kInf)})));
  EXPECT_EQ(refusals_to(b), (std::vector<Refusal>{Refusal::Malformed, Refusal::Malformed, Refusal::BadPayload}));
  EXPECT_EQ(refusals_to(a), std::vector<Refusal>{Refusal::BadPayload});
  h.in(b, op::create_at(next, "Home/Fram", wire::Vec3{3, 5, 0}, 90));
  EXPECT_TRUE(refusals_to(b).empty()) << "a refused creation used up its id";

  const ConnId d = h.connect();
  h.in(d, op::join("eu 1"));
  const auto snapshot = h.take(d);
  // Covers every entity in the snapshot, not just the new one, so a bad number that slipped in
  // anywhere would show.
  for (const auto& e : of(snapshot, ServerEvent::Created)) {
    EXPECT_TRUE(std::isfinite(e.position.x) && std::isfinite(e.position.y) && std::isfinite(e.position.z)) << e.id;
    EXPECT_TRUE(std::isfinite(e.rotation)) << e.id;
  }
  const auto created = of(snapshot, ServerEvent::Created);
  const auto it = std::find_if(created.begin(), created.end(), [&](const Ev& e) { return e.id == next; });
  // Has to stop the test when the entity is missing, because the iterator is dereferenced next.
  ASSERT_NE(it, created.end());
  EXPECT_EQ(it->position, (plat::Vec3{3, 5, 0}));
  EXPECT_EQ(it->rotation, 90.0f);
  const auto states = of(snapshot, ServerEvent::StreamState);
  // One state in total: the commander's. The building and the others never streamed, and the
  // refused update added nothing.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].values, ValueList{Value(80.0f)});
}

TEST_F(RoomTest, MasterPassesToTheNextPlayerOnLeaveWrappingToTheLowest) {
  h.in(a, op::leave());
  auto m = of(h.take(b), ServerEvent::MasterChanged);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, nb);  // the next higher number after A

  // The highest-numbered master leaving hands the role to the lowest.
  int32_t nd = 0;
  // Numbers are not reused, so the new player gets 4 although A's number 1 is free. That makes it
  // the highest, as the wrap needs.
  const ConnId d = h.joined("eu 1", "dan", &nd);
  h.in(b, op::set_master(nd));
  h.drain();
  // Players 2, 3 and 4 are present and 4 leaves. No higher number exists, so the role goes to 2,
  // which is B, and not to the nearest lower number, 3.
  h.in(d, op::leave());
  m = of(h.take(c), ServerEvent::MasterChanged);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, nb);
  // The new master controls the room's monster.
  h.in(b, op::stream(monster, values({Value(3.0f)})));
  EXPECT_TRUE(refusals_to(b).empty());
}

TEST_F(RoomTest, LateJoinerGetsPlayersThenEntitiesInCreationOrderThenLatestStates) {
  h.in(b, op::props(nb, {{"color", Value(7)}, {"score", Value(0)}}));
  const int32_t cs = h.first_id[c];
  const int32_t later_monster = commander + 3;  // a lower id than C's commander, created after it
  // Creating C's entity before the one with the lower id makes creation order differ from id
  // order, so a snapshot sorted by id would fail.
  h.in(c, op::create(cs, "Player"));
  h.in(a, op::create(later_monster, "mon01", true));
  h.in(a, op::stream(monster, values({Value(10.0f)})));
  h.in(a, op::stream(monster, values({Value(8.0f)})));  // only the latest is kept
  h.in(b, op::stream(building, values({Value(50.0f)})));
  h.drain();

  const ConnId d = h.core.open(h.now);
  h.in(d, op::hello());
  h.in(d, op::join("eu 1"));
  const auto evs = h.take(d);
  // Runs of the same type collapse into one entry, so the check is about phases and not counts. A
  // Created event that came after the first StreamState would add an extra entry and fail.
  std::vector<ServerEvent> order;
  for (const auto& e : evs)
    if (order.empty() || order.back() != e.type) order.push_back(e.type);
  EXPECT_EQ(order, (std::vector<ServerEvent>{ServerEvent::Welcome, ServerEvent::RoomList, ServerEvent::Joined,
                                             ServerEvent::Created, ServerEvent::StreamState, ServerEvent::IdBlock}));
  const auto joined = of(evs, ServerEvent::Joined)[0];
  EXPECT_EQ(joined.players, (std::vector<int32_t>{na, nb, nc, joined.number}));
  // Properties are keyed by player number and name, for example "2.color" for B.
  EXPECT_EQ(joined.props.at(std::to_string(nb) + ".color"), Value(7));
  // The room existed already, so the joiner is not told that it created it; `other` holds the
  // master's number, A's.
  EXPECT_FALSE(joined.created);
  EXPECT_EQ(joined.other, na);

  std::vector<int32_t> ids;
  for (const auto& e : of(evs, ServerEvent::Created)) ids.push_back(e.id);
  // C's entity comes before the later monster although its id is higher.
  EXPECT_EQ(ids, (std::vector<int32_t>{commander, monster, node, building, cs, later_monster}));
  // Index 1 is the monster, by the creation order just checked. Its creator is 0 because it is a
  // room entity, and its instantiation data reaches the joiner unchanged.
  const auto mon = of(evs, ServerEvent::Created)[1];
  EXPECT_EQ(mon.creator, 0);
  EXPECT_EQ(mon.values, (ValueList{Value(3), Value(40)}));

  std::map<int32_t, ValueList> states;
  for (const auto& e : of(evs, ServerEvent::StreamState)) states[e.id] = e.values;
  // Two of the six entities streamed. The monster went from 10 to 8 and must show 8 alone.
  EXPECT_EQ(states.size(), 2u);
  EXPECT_EQ(states[monster], ValueList{Value(8.0f)});
  EXPECT_EQ(states[building], ValueList{Value(50.0f)});
}

TEST_F(RoomTest, PropertiesReachOthersBeforeTheSettersLaterCreation) {
  // Both ops share one frame, so this checks that notices leave in the order of the ops. A client
  // can then rely on a player's properties being known when that player's entity appears.
  h.in(c, frame([&](wire::FrameWriter& w) {
         const PropertyList props({{"color", Value(5)}});
         w.add(wire::ops::SetProperties{nc, props.list()});
         op::add_create(w, h.first_id[c], "Player");
       }));
  const auto evs = h.take(a);
  // An exact count, so neither change may be announced twice.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].type, ServerEvent::PropertiesChanged);
  EXPECT_EQ(evs[1].type, ServerEvent::Created);
}

TEST_F(RoomTest, IdBlocksComeOnlyWhenHalfUsedAndNeverOverlap) {
  // C has created nothing yet, so its block is untouched and the request is refused.
  h.in(c, op::more_ids());
  EXPECT_EQ(refusals_to(c), std::vector<Refusal>{Refusal::BadState});
  const int32_t first = h.first_id[c];
  // Read from the configuration, so the test still holds when the block size is changed.
  const int32_t block = h.core.config().limits.id_block;
  // Uses exactly half the block and then asks, all in one frame. With a block of 100, ids first to
  // first + 49 are created and the request is accepted at 50, so the ops before it must already
  // count.
  h.in(c, frame([&](wire::FrameWriter& w) {
         for (int32_t i = 0; i < block / 2; ++i) op::add_create(w, first + i, "Hero/Hero0");
         w.add(wire::ops::MoreIds{});
       }));
  const auto blocks = of(h.take(c), ServerEvent::IdBlock);
  ASSERT_EQ(blocks.size(), 1u);
  // No two granted blocks share an id.
  for (ConnId other : {a, b, c}) EXPECT_GE(std::abs(blocks[0].id - h.first_id[other]), block);
  // Once the client moves on to the new block, the rest of the old one is closed.
  h.in(c, op::create(blocks[0].id, "Hero/Hero0"));
  // The last id of the old block was never used, so it is refused for being in a closed block and
  // not for being a duplicate. The single refusal below also shows that the creation from the new
  // block went through.
  h.in(c, op::create(first + block - 1, "Hero/Hero0"));
  EXPECT_EQ(refusals_to(c), std::vector<Refusal>{Refusal::BadId});
}

TEST(CoreLimits, EntitiesPerRoomAndPropertiesAreCapped) {
  arena::relay::Config cfg;
  // Caps this small are reached with a few ops: ids id and id + 1 fill the room, id + 2 is one too
  // many, and three property keys exceed two.
  cfg.limits.max_entities_per_room = 2;
  cfg.limits.max_property_keys = 2;
  Harness h(cfg);
  const ConnId a = h.joined("eu 0");
  const int32_t id = h.first_id[a];
  h.in(a, op::create(id, "Player"));
  h.in(a, op::create(id + 1, "Hero/Hero0"));
  h.in(a, op::create(id + 2, "Hero/Hero0"));
  h.in(a, op::props(1, {{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}));
  // The list has to match in order and length, so the first two creations must pass without a
  // refusal.
  std::vector<Refusal> got;
  for (const auto& e : of(h.take(a), ServerEvent::Refused)) got.push_back(e.reason);
  EXPECT_EQ(got, (std::vector<Refusal>{Refusal::TooManyEntities, Refusal::TooManyProperties}));
}

TEST(CoreLobby, ClientsWithOtherApplicationVersionsNeverMeet) {
  Harness h;
  const ConnId a = h.connect("eu", "1.0");
  const ConnId b = h.connect("eu", "2.0");
  // The region and the room name are the same for both; the version given on connecting is the one
  // difference between them.
  h.in(a, op::join("eu 3"));
  h.in(b, op::join("eu 3"));
  const auto ja = of(h.take(a), ServerEvent::Joined);
  const auto jb = of(h.take(b), ServerEvent::Joined);
  ASSERT_EQ(ja.size(), 1u);
  ASSERT_EQ(jb.size(), 1u);
  EXPECT_TRUE(ja[0].created);
  EXPECT_TRUE(jb[0].created) << "a room of another version was shared";
  EXPECT_EQ(jb[0].players.size(), 1u);
}

TEST(CoreLobby, RoomListReachesLobbyClientsAndFollowsChanges) {
  Harness h;
  const ConnId watcher = h.connect();
  // The first list comes with connecting, even when there are no rooms to show.
  auto lists = of(h.take(watcher), ServerEvent::RoomList);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].rooms.empty());
  const ConnId p = h.joined("eu 4");
  h.joined("eu 4");
  h.advance(1s);  // changes reach a lobby client at most once a second
  lists = of(h.take(watcher), ServerEvent::RoomList);
  // Two joins within the same second lead to one list with the final count of 2, not to a list for
  // each join.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].rooms, (std::vector<std::pair<std::string, int>>{{"eu 4", 2}}));
  h.in(p, op::leave());
  h.advance(1s);
  lists = of(h.take(watcher), ServerEvent::RoomList);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].rooms, (std::vector<std::pair<std::string, int>>{{"eu 4", 1}}));
  h.advance(100ms);
  EXPECT_TRUE(h.take(watcher).empty()) << "room list sent without a change";
}

TEST(CoreLobby, ThirteenthPlayerIsRefusedAndStaysInTheLobby) {
  Harness h;
  for (int i = 0; i < 12; ++i) h.joined("eu 5");
  const ConnId late = h.connect();
  // Clears the greeting events so that what is taken next comes from the join attempt.
  h.take(late);
  h.in(late, op::join("eu 5"));
  const auto evs = h.take(late);
  // A failed join has its own event type, JoinFailed, but it is counted in the same refusal
  // statistics, as checked below.
  const auto failed = of(evs, ServerEvent::JoinFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, Refusal::RoomFull);
  EXPECT_TRUE(of(evs, ServerEvent::Joined).empty());
  EXPECT_EQ(h.core.stats().refused(Refusal::RoomFull), 1u);
  // Still in the lobby: it can join another room.
  h.in(late, op::join("eu 6"));
  EXPECT_EQ(of(h.take(late), ServerEvent::Joined).size(), 1u);
}

TEST(CoreLobby, PlayerNumbersRiseAndAreNeverReused) {
  Harness h;
  int32_t n1 = 0, n2 = 0, n3 = 0;
  h.joined("eu 7", "x", &n1);
  const ConnId second = h.joined("eu 7", "y", &n2);
  // The first player stays, so the room and its numbering live on. Number 2 is free when the third
  // player joins, and that player must still get 3.
  h.in(second, op::leave());
  h.joined("eu 7", "z", &n3);
  EXPECT_EQ(n1, 1);
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(n3, 3);
}

TEST(CoreLobby, HelloIsCheckedBeforeAnythingElse) {
  Harness h;
  // Opened without a hello, unlike the harness's connect. An early operation is refused, but the
  // connection is kept.
  const ConnId early = h.core.open(h.now);
  h.in(early, op::join("eu 1"));
  const auto r = of(h.take(early), ServerEvent::Refused);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].reason, Refusal::BadState);

  const ConnId wrong = h.core.open(h.now);
  h.in(wrong, op::hello("mars"));
  // Checked before the lookup below, since indexing a map with a missing key would insert an entry
  // instead of failing.
  ASSERT_TRUE(h.sink.closed.count(wrong));
  EXPECT_EQ(h.sink.closed[wrong].first, wire::close_code::kInvalidRegion);
  // The early connection is the one still counted; the one with the unknown region is gone.
  EXPECT_EQ(h.core.connections(), 1u);
}

// Silence, background and flooding, by the clock the core is given.
struct TimeoutCase {
  const char* what;
  bool in_room;
  uint32_t background_ms;  // 0: not in the background
  std::chrono::milliseconds silence;
  uint16_t closed_with;  // 0: still connected
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.what; }

class TimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

// Puts a client in the lobby or in a room, optionally announces a background period, then lets
// time pass with nothing sent and checks whether, and with which code, the connection was closed.
TEST_P(TimeoutTest, SilentConnectionsAreDroppedUnlessInTheBackground) {
  const auto& tc = GetParam();
  Harness h;
  const ConnId conn = tc.in_room ? h.joined("eu 1") : h.connect();
  if (tc.background_ms) h.in(conn, op::background(true, tc.background_ms));
  // Time moves in steps of half a second, so the core handles many ticks as it would in use; 16 s
  // is 32 steps. A silence that is not a multiple of 500 ms would be rounded up.
  for (auto t = std::chrono::milliseconds(0); t < tc.silence; t += 500ms) h.advance(500ms);
  if (tc.closed_with) {
    ASSERT_TRUE(h.sink.closed.count(conn)) << tc.what;
    EXPECT_EQ(h.sink.closed[conn].first, tc.closed_with) << tc.what;
  } else {
    EXPECT_FALSE(h.sink.closed.count(conn)) << tc.what;
  }
}

// The rows come in pairs around a limit: with 200 s announced, 190 s is survived and 201 s is not.
// Surviving 190 s also shows that the background period replaces the idle limit, which ends a
// connection within 16 s. The last row asks for 4000 s and is closed by 301 s, so the announced
// period is capped.
INSTANTIATE_TEST_SUITE_P(Core, TimeoutTest,
                         ::testing::Values(TimeoutCase{"idle in the lobby", false, 0, 16s,
                                                       wire::close_code::kIdleTimeout},
                                           TimeoutCase{"lobby, background 200 s, 190 s away", false, 200'000, 190s, 0},
                                           TimeoutCase{"lobby, background 200 s, 201 s away", false, 200'000, 201s,
                                                       wire::close_code::kBackgroundTimeout},
                                           TimeoutCase{"match, background 5 s, 4 s away", true, 5'000, 4s, 0},
                                           TimeoutCase{"match, background 5 s, 6 s away", true, 5'000, 6s,
                                                       wire::close_code::kBackgroundTimeout},
                                           TimeoutCase{"in a room, idle", true, 0, 16s, wire::close_code::kIdleTimeout},
                                           TimeoutCase{"background longer than the relay allows", false, 4'000'000,
                                                       301s, wire::close_code::kBackgroundTimeout}),
                         CaseName());

TEST(CoreFlood, FramesOverTheAllowanceAreRefusedUntilItRefills) {
  arena::relay::Config cfg;
  cfg.limits.frames_per_second = 10;
  cfg.limits.frame_burst = 20;
  Harness h(cfg);
  const ConnId conn = h.connect();
  h.take(conn);
  // The clock stands still during the loop, so nothing refills and the burst of 20 is the most
  // that can pass.
  for (int i = 0; i < 40; ++i) h.in(conn, op::ping());
  const auto pongs = of(h.take(conn), ServerEvent::Pong).size();
  EXPECT_LE(pongs, 20u);
  // Each ping is either answered or counted as refused. A sum below 40 would mean that some frame
  // vanished without a trace.
  EXPECT_EQ(pongs + h.core.stats().refused(Refusal::RateLimited), 40u);
  // One second at 10 frames per second is ample for the single ping that follows.
  h.advance(1s);
  h.in(conn, op::ping());
  EXPECT_EQ(of(h.take(conn), ServerEvent::Pong).size(), 1u);
}

TEST(CoreFrames, MalformedFramesAreRefusedThenTheConnectionIsClosed) {
  arena::relay::Config cfg;
  cfg.limits.max_malformed = 3;
  Harness h(cfg);
  const ConnId conn = h.connect();
  h.take(conn);
  const Bytes garbage(64, 0x5a);
  h.in(conn, garbage);
  const auto r = of(h.take(conn), ServerEvent::Refused);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].reason, Refusal::Malformed);
  // A valid frame between the bad ones must be served, and it does not reset the count: one bad
  // frame before it and two after reach the limit of 3.
  h.in(conn, op::ping());
  EXPECT_EQ(of(h.take(conn), ServerEvent::Pong).size(), 1u) << "a malformed frame ended the connection";
  h.in(conn, garbage);
  h.in(conn, garbage);
  ASSERT_TRUE(h.sink.closed.count(conn));
  // The code tells a client closed for repeated bad frames apart from one closed for its protocol
  // version.
  EXPECT_EQ(h.sink.closed[conn].first, wire::close_code::kPolicy);
}

TEST(CoreFrames, AnotherProtocolVersionIsClosed) {
  // Protocol 3's FlatBuffers clients would misread every compact event; a later protocol's, the same.
  const std::pair<const char*, Bytes> frames[] = {{"protocol 3", protocol3_hello()},
                                                  {"the next protocol", next_protocol_frame()}};
  for (const auto& [what, message] : frames) {
    // A new relay for each frame, so the cases cannot influence each other.
    Harness h;
    const ConnId conn = h.core.open(h.now);
    h.in(conn, message);
    // The first frame is enough to close the connection; a foreign protocol is not given the
    // repeated chances that malformed frames get.
    ASSERT_TRUE(h.sink.closed.count(conn)) << what;
    EXPECT_EQ(h.sink.closed[conn].first, wire::close_code::kProtocolMismatch) << what;
  }
}

}  // namespace
}  // namespace relay_test

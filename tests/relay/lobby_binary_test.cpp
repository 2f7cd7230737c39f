// build/bin/relay against a hostile raw client in the lobby: each attack is
// refused or absorbed, and the players it aimed at go on.
#include <gtest/gtest.h>

#include "raw_client.h"  // first: brings in Asio

#include <functional>
#include <memory>
#include <thread>

#include "harness.h"
#include "tests/support/child_process.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// Everything the relay sent `c` before it answered a ping sent now.
std::vector<Ev> fence(RawClient& c) {
  // The ping goes out behind whatever c has already sent, so its Pong marks the point where those
  // ops have been answered. Reading consumes the events: the next fence returns only what came
  // later. If the connection closes first, the result is whatever arrived.
  c.send(op::ping());
  return until(c, ServerEvent::Pong);
}

// Keeps order and repeats, so comparing the result with a vector also checks how many refusals
// came.
std::vector<Refusal> refusals_in(const std::vector<Ev>& evs) {
  std::vector<Refusal> out;
  for (const auto& e : of(evs, ServerEvent::Refused)) out.push_back(e.reason);
  return out;
}

// Owns its connection. The defaults remain when the join did not succeed, so a check such as
// first_id > 0 fails for a player who was kept out.
struct Player {
  std::unique_ptr<RawClient> ws;
  int32_t number = 0;
  int32_t first_id = -1;
  int max_players = 0;
};

// A raw client in the lobby, its first room list read.
std::unique_ptr<RawClient> in_lobby(uint16_t port) {
  auto c = std::make_unique<RawClient>(port);
  c->send(op::hello());
  until(*c, ServerEvent::RoomList);
  return c;
}

// Reports no failure itself: a JoinFailed or a closed connection returns a Player with its
// defaults. The loop is written out because until stops at one event type, and a join can end in
// either of two.
Player enter(uint16_t port, std::string_view room, std::string_view nick, uint8_t max = 12) {
  Player p;
  p.ws = in_lobby(port);
  p.ws->send(op::nickname(nick));
  p.ws->send(op::join(room, max));
  std::vector<Ev> evs;  // up to the IdBlock that closes a join, or its JoinFailed
  while (of(evs, ServerEvent::IdBlock).empty() && of(evs, ServerEvent::JoinFailed).empty()) {
    auto m = p.ws->read();
    if (!m) break;
    for (const auto& e : decode({*m})) evs.push_back(e);
  }
  for (const auto& e : of(evs, ServerEvent::Joined)) p.number = e.number, p.max_players = e.count;
  for (const auto& e : of(evs, ServerEvent::IdBlock)) p.first_id = e.id;
  return p;
}

// Reads the counter from the metrics text. The key ends just before the number, and stoull stops
// at the first character that is not a digit, so the text after it does no harm. A reason without
// a line counts as 0.
uint64_t refused_count(uint16_t port, Refusal why) {
  const auto metrics = http_get(port, "/metrics").second;
  const std::string key = std::string("relay_refusals_total{reason=\"") + wire::refusal_name(why) + "\"} ";
  const auto at = metrics.find(key);
  return at == std::string::npos ? 0 : std::stoull(metrics.substr(at + key.size()));
}

// Three players in "eu 1" (the first is master, holding a monster of the room).
struct Room {
  Player v1, v2, v3;
  int32_t monster = 0;
};
// Braced initialisers run left to right, so v1 is the first to enter. The closing fences read away
// the events of entering and creating, v1's first so that the creation is handled before the
// others ping; later fences then show only what the attack caused.
Room players_in_eu1(uint16_t port) {
  Room r{enter(port, "eu 1", "v1"), enter(port, "eu 1", "v2"), enter(port, "eu 1", "v3"), 0};
  r.monster = r.v1.first_id;
  r.v1.ws->send(op::create(r.monster, "mon01", true));
  for (Player* p : {&r.v1, &r.v2, &r.v3}) fence(*p->ws);
  return r;
}

// The players still play: each pings and hears its Pong, and a stream reaches the others.
void still_playing(Room& r) {
  // v1's fence comes before the others', so the stream has been handled when they ping. They must
  // see exactly one StreamState, so no other stream may be pending for them.
  r.v1.ws->send(op::stream(r.monster, values({plat::net::Value(1.0f)})));
  EXPECT_TRUE(refusals_in(fence(*r.v1.ws)).empty());
  for (Player* p : {&r.v2, &r.v3}) EXPECT_EQ(of(fence(*p->ws), ServerEvent::StreamState).size(), 1u);
}

// CaseName makes the test name from what, turning each character that is not alphanumeric into '_'
// ("a room created for one" becomes a_room_created_for_one), so names must still differ after
// that.
struct AttackCase {
  const char* what;
  std::function<void(uint16_t port)> run;
};
// gtest finds this by argument-dependent lookup and prints the case's text instead of its raw
// bytes.
void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.what; }

const AttackCase kAttacks[] = {
    {"a room created for one",
     [](uint16_t port) {
       // The attacker asks for a room of one, yet the relay must answer 12 and let three more in.
       Player attacker = enter(port, "eu 3", "x", 1);
       EXPECT_EQ(attacker.max_players, 12);
       for (const char* nick : {"v1", "v2", "v3"}) {
         Player v = enter(port, "eu 3", nick);
         EXPECT_GT(v.first_id, 0) << nick << " locked out";
         EXPECT_EQ(v.max_players, 12);
       }
     }},
    {"nicknames with control bytes or broken UTF-8",
     [](uint16_t port) {
       Room r = players_in_eu1(port);
       auto attacker = in_lobby(port);
       // In order: an escape byte, an embedded NUL (hence the explicit length 3), an overlong
       // encoding, the control character U+0085, and a three-byte sequence cut after two bytes.
       for (std::string nick : {std::string("\x1B[2Jboss"), std::string("a\0b", 3), std::string("\xC0\xAF"),
                                std::string("x\xC2\x85"), std::string(20, 'n') + "\xE2\x82"})
         attacker->send(op::nickname(nick));
       EXPECT_EQ(refusals_in(fence(*attacker)), std::vector<Refusal>(5, Refusal::Malformed));
       EXPECT_EQ(refused_count(port, Refusal::Malformed), 5u);
       // The refusals must not cost the client its connection: it can still join.
       attacker->send(op::join("eu 1"));
       EXPECT_EQ(of(until(*attacker, ServerEvent::IdBlock), ServerEvent::Joined).size(), 1u);
       still_playing(r);
     }},
    {"room names with control bytes or broken UTF-8",
     [](uint16_t port) {
       auto watcher = in_lobby(port);
       auto attacker = in_lobby(port);
       // A newline, two bytes that never occur in UTF-8, and an encoded surrogate (U+D800).
       for (std::string room : {std::string("eu\n1"), std::string("\xFF\xFE"), std::string("\xED\xA0\x80")}) {
         attacker->send(op::join(room));
         const auto failed = of(fence(*attacker), ServerEvent::JoinFailed);
         // Guards failed[0] below; on failure it leaves only this lambda.
         ASSERT_EQ(failed.size(), 1u);
         EXPECT_EQ(failed[0].reason, Refusal::Malformed);
       }
       std::this_thread::sleep_for(1200ms);  // past the room-list interval
       for (const auto& list : of(fence(*watcher), ServerEvent::RoomList)) EXPECT_TRUE(list.rooms.empty());
     }},
    {"a transfer between two others",
     [](uint16_t port) {
       Room r = players_in_eu1(port);
       Player attacker = enter(port, "eu 1", "x");
       // Reads away the attacker's arrival before the transfer is sent.
       for (Player* p : {&r.v1, &r.v2, &r.v3}) fence(*p->ws);
       attacker.ws->send(op::transfer(r.monster, r.v2.number));
       EXPECT_EQ(refusals_in(fence(*attacker.ws)), std::vector<Refusal>{Refusal::NotController});
       // The attacker's fence has already returned, so a wrongly granted transfer would have been
       // handled before these pings.
       for (Player* p : {&r.v1, &r.v2, &r.v3}) EXPECT_TRUE(of(fence(*p->ws), ServerEvent::OwnerChanged).empty());
       EXPECT_EQ(refused_count(port, Refusal::NotController), 1u);
       still_playing(r);  // the master still controls its monster
     }},
    {"a flood of joins and leaves",
     [](uint16_t port) {
       Room r = players_in_eu1(port);
       auto attacker = in_lobby(port);
       // All forty ops travel in one frame. Each of the 20 joins should end in Joined or
       // JoinFailed, so at most 5 successes go with at least 15 limited ones.
       attacker->send(frame([](wire::FrameWriter& w) {
         for (int i = 0; i < 20; ++i) {
           w.add(wire::ops::JoinRoom{"eu 1", 12});
           w.add(wire::ops::LeaveRoom{});
         }
       }));
       const auto evs = fence(*attacker);
       EXPECT_LE(of(evs, ServerEvent::Joined).size(), 5u);
       size_t limited = 0;
       for (const auto& f : of(evs, ServerEvent::JoinFailed)) limited += f.reason == Refusal::RateLimited;
       EXPECT_GE(limited, 15u);
       EXPECT_GE(refused_count(port, Refusal::RateLimited), 15u);
       // The room saw a handful of visits, not twenty.
       EXPECT_LE(of(fence(*r.v2.ws), ServerEvent::PlayerEntered).size(), 5u);
       still_playing(r);
     }},
    {"joins and leaves under the eyes of the lobby",
     [](uint16_t port) {
       std::vector<std::unique_ptr<RawClient>> watchers;
       for (int i = 0; i < 8; ++i) watchers.push_back(in_lobby(port));
       const auto start = std::chrono::steady_clock::now();
       std::vector<std::unique_ptr<RawClient>> attackers;
       for (int i = 0; i < 3; ++i) attackers.push_back(in_lobby(port));
       // Changes spread over a second, a few each tick of the relay.
       for (int round = 0; round < 4; ++round)
         for (auto& a : attackers) {
           // Four rounds of three attackers with 80 ms pauses make at least 960 ms of changes.
           // Every join is followed by a leave, so the lobby ends up empty.
           a->send(op::join("eu " + std::to_string(round)));
           a->send(op::leave());
           std::this_thread::sleep_for(80ms);
         }
       for (auto& a : attackers) fence(*a);
       std::this_thread::sleep_for(2100ms);  // the last change reaches everyone within two intervals
       for (auto& w : watchers) {
         const auto lists = of(fence(*w), ServerEvent::RoomList);
         // Measured after the fence, so a slow machine raises the bound along with the time the
         // relay had: after 3.1 s, up to 4 lists pass.
         const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         // The entering list came before `start`; after it at most one list a second.
         EXPECT_LE(static_cast<double>(lists.size()), seconds + 1) << "lists in " << seconds << " s";
         // back() below needs at least one list.
         ASSERT_FALSE(lists.empty());
         EXPECT_TRUE(lists.back().rooms.empty()) << "the last list is not the lobby as it is";
       }
     }},
};

class LobbyAttack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(LobbyAttack, IsRefusedOrAbsorbedAndThePlayersGoOn) {
  // Each case gets a relay process of its own, so the exact counter checks start from zero. Port 0
  // lets the system pick a free port, which is read back from the listening line.
  testsupport::Child relay({ARENA_RELAY_BIN, "--listen", "127.0.0.1:0", "--rules", assets_dir() + "/relay/rules.json"});
  ASSERT_TRUE(relay.started());
  const auto line = relay.line_with("listening");
  ASSERT_TRUE(line) << "no listening line";
  const uint16_t port = testsupport::port_of(*line);
  GetParam().run(port);
  // Reached even when an ASSERT ended the case early, since that returns only from run. Exit
  // status 0 shows the relay outlived the attack and stopped in order.
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(RelayBinary, LobbyAttack, ::testing::ValuesIn(kAttacks), CaseName());

}  // namespace
}  // namespace relay_test

// End to end against a client that cheats with game messages: the relay binary, two headless games
// in one room, and a raw WebSocket client that joins as a player and speaks the protocol with frames
// of its own making. Each attack runs in a room of its own and is judged from the victims' side:
// their game time keeps running at full speed, their wallets, scores, kills and buildings do not
// move, and the world the relay holds (what every client sees) keeps the entities attacked.
#include "model/contract.h"
#include "tests/relay/raw_client.h"  // first: brings in Asio

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relay/wire/ops.h"
#include "tests/relay/harness.h"
#include "tests/support/game_process.h"

namespace {
namespace wire = arena::wire;
using relay_test::Ev;
using relay_test::RawClient;
using testsupport::eventually;
using testsupport::HeadlessGame;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kArcher = 1;              // a gun hero kind of the shipped catalogue
constexpr float kVictimAtLeast = 0.7f;  // game seconds per wall second the victims keep at least

// The room as the hostile player learns it from the relay.
struct Room {
  int32_t first_id = -1;                     // its own id block
  int32_t me = 0;                            // its player number
  std::vector<int32_t> commanders;           // the games' commanders
  std::vector<int32_t> nodes;                // resource nodes
  std::map<int32_t, int32_t> monster_level;  // monsters and their levels
  std::set<int32_t> destroyed, handed;       // ids destroyed, ids whose owner changed
  std::map<wire::Refusal, int> refused;      // what the relay refused the hostile client

  void take(const std::vector<uint8_t>& frame) {
    for (const Ev& e : relay_test::decode({frame})) {
      switch (e.type) {
        case wire::ServerEvent::Joined: me = e.number; break;
        case wire::ServerEvent::IdBlock: first_id = e.id; break;
        case wire::ServerEvent::Created:
          if (e.creator == me) break;
          if (e.text == path::kPlayer) commanders.push_back(e.id);
          if (e.text == tag::kWood || e.text == tag::kFood || e.text == tag::kSton) nodes.push_back(e.id);
          if (e.text == path::kMonster && e.values.size() == 2) monster_level[e.id] = e.values[1].as_int();
          break;
        case wire::ServerEvent::Destroyed: destroyed.insert(e.id); break;
        case wire::ServerEvent::OwnerChanged: handed.insert(e.id); break;
        case wire::ServerEvent::Refused: ++refused[e.reason]; break;
        default: break;
      }
    }
  }
};

// What one attack does: frames to send, each second of the attack, given the room.
struct Attack {
  const char* name;
  std::function<std::vector<relay_test::Bytes>(const Room&, int32_t own_hero, int32_t& next_id)> second;
  // The entities of the room it aims at, which must still stand afterwards with their owners.
  std::function<std::vector<int32_t>(const Room&)> aimed_at = [](const Room&) { return std::vector<int32_t>{}; };
};
void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

relay_test::Bytes frame_of(const std::function<void(wire::FrameWriter&)>& add) { return relay_test::frame(add); }

// `n` copies of one op in one frame.
relay_test::Bytes many(int n, const std::function<void(wire::FrameWriter&)>& one) {
  return frame_of([&](wire::FrameWriter& w) {
    for (int i = 0; i < n; ++i) one(w);
  });
}

void add_send(wire::FrameWriter& w, int32_t id, std::string_view name, wire::SendTarget target,
              const relay_test::Bytes& args) {
  w.add(wire::ops::Send{.id = id, .name = name, .target = target, .args = args});
}

std::vector<int32_t> some_nodes(const Room& r) {
  return {r.nodes.begin(), r.nodes.begin() + std::min<size_t>(4, r.nodes.size())};
}
std::vector<int32_t> some_monsters(const Room& r) {
  std::vector<int32_t> out;
  for (const auto& [id, lv] : r.monster_level)
    if (out.size() < 4) out.push_back(id);
  return out;
}

const Attack kAttacks[] = {
    {"a flood of shots from its own hero and the others' commanders",
     [](const Room& r, int32_t hero, int32_t&) {
       std::vector<relay_test::Bytes> out;
       const auto angle = relay_test::values({plat::net::Value(45.0f)});
       for (int k = 0; k < 20; ++k)  // 2,000 a second
         out.push_back(many(100, [&](wire::FrameWriter& w) {
           add_send(w, hero, msg::kSAMM.name, wire::SendTarget::All, angle);
           for (int32_t c : r.commanders) add_send(w, c, msg::kSAMM.name, wire::SendTarget::All, angle);
         }));
       return out;
     }},
    {"rewards on demand, at every amount a death pays",
     [](const Room& r, int32_t hero, int32_t&) {
       std::vector<relay_test::Bytes> out;
       for (int32_t c : r.commanders)
         out.push_back(many(1, [&](wire::FrameWriter& w) {
           for (int amount : {10, 1000, 40, 460, 1009}) {
             add_send(w, c, msg::kAddSocreKill.name, wire::SendTarget::All, relay_test::values({amount, amount, hero}));
             add_send(w, c, msg::kAddSocreKill.name, wire::SendTarget::All, relay_test::values({amount, amount, c}));
             add_send(w, c, msg::kAddSocreKill.name, wire::SendTarget::All, relay_test::values({amount, amount}));
           }
           for (const auto& [id, lv] : r.monster_level)
             add_send(w, c, msg::kAddSocreKill.name, wire::SendTarget::All, relay_test::values({lv + 10, lv + 10, id}));
         }));
       return out;
     }},
    {"take for itself, then destroy",
     [](const Room& r, int32_t, int32_t&) {
       std::vector<relay_test::Bytes> out;
       std::vector<int32_t> ids = some_nodes(r);
       for (int32_t m : some_monsters(r)) ids.push_back(m);
       out.push_back(frame_of([&](wire::FrameWriter& w) {
         for (int32_t id : ids) {
           w.add(wire::ops::Transfer{.id = id, .owner = r.me});
           w.add(wire::ops::Destroy{.id = id});
         }
       }));
       return out;
     },
     [](const Room& r) {
       std::vector<int32_t> ids = some_nodes(r);
       for (int32_t m : some_monsters(r)) ids.push_back(m);
       return ids;
     }},
    {"a forged Del for resource nodes",
     [](const Room& r, int32_t, int32_t&) {
       std::vector<relay_test::Bytes> out;
       out.push_back(frame_of([&](wire::FrameWriter& w) {
         for (int32_t id : some_nodes(r)) add_send(w, id, msg::kDel.name, wire::SendTarget::AllViaServer, {});
       }));
       return out;
     },
     some_nodes},
    {"buildings under another player's commander",
     [](const Room& r, int32_t, int32_t& next_id) {
       std::vector<relay_test::Bytes> out;
       float x = -150;
       for (int32_t c : r.commanders)
         for (const char* path : {"Home/Fram", "Home/Home", "Home/Tower"}) {
           const int32_t id = next_id++;
           const auto data = relay_test::values({c});
           x += 12;
           out.push_back(frame_of([&](wire::FrameWriter& w) {
             w.add(wire::ops::Create{.id = id, .path = path, .position = {x, 150, 0}, .data = data});
           }));
         }
       return out;
     }},
    {"no attack", [](const Room&, int32_t, int32_t&) { return std::vector<relay_test::Bytes>{}; }},
};

class CheatingClient : public ::testing::TestWithParam<Attack> {};

TEST(CheatingClientSetUp, TheRawClientSpeaksTheGamesVersion) {
  std::ifstream in(std::string(ASSETS_DIR) + "/GameSetting.json");
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.value("verNet", ""), relay_test::kGameVersion) << "the hostile clients would meet no game";
}

TEST_P(CheatingClient, EveryVictimPlaysOnUntouched) {
  const Attack& attack = GetParam();
  testsupport::TempDir dir("arena-cheat");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  std::vector<HeadlessGame> games;
  for (const char* name : {"victim", "other"})
    games.push_back(testsupport::start_headless(GAME_BIN, relay.server(), name, 3, 120, dir.path()));
  auto read_all = [&] {
    for (HeadlessGame& g : games) g.read();
  };
  const auto tag = [](const HeadlessGame& g, const char* t) {
    return g.last.is_object() && g.last.contains("tags") ? g.last["tags"].value(t, 0) : 0;
  };
  // Both in the room, and the master's spawner has stocked a few nodes and monsters.
  ASSERT_TRUE(eventually(60s, [&] {
    read_all();
    for (const HeadlessGame& g : games)
      if (!g.in_room("eu 3", 2) || g.me("hp") < 0 || tag(g, tag::kMonster) < 3 ||
          tag(g, tag::kWood) + tag(g, tag::kFood) + tag(g, tag::kSton) < 5)
        return false;
    return true;
  })) << games[0].proc->output();

  // The hostile player joins, learns the room, and makes a commander and a gun hero of its own.
  RawClient hostile(static_cast<uint16_t>(relay.port()));
  hostile.send(relay_test::op::hello());
  hostile.send(relay_test::op::nickname("mallory"));
  hostile.send(relay_test::op::join("eu 3"));
  Room room;
  ASSERT_TRUE(eventually(20s, [&] {
    auto m = hostile.read();
    if (!m) return true;
    room.take(*m);
    return room.first_id >= 0 && room.commanders.size() == 2 && room.nodes.size() >= 4 &&
           room.monster_level.size() >= 3;
  }));
  ASSERT_GE(room.first_id, 0) << "no id block";
  int32_t next_id = room.first_id;
  const int32_t own_commander = next_id++, own_hero = next_id++;
  hostile.send(relay_test::frame([&](wire::FrameWriter& w) {
    w.add(wire::ops::Create{.id = own_commander, .path = path::kPlayer, .position = {170, 170, 0}, .data = {}});
  }));
  const auto hero_data = relay_test::values({own_commander, kArcher});
  hostile.send(relay_test::frame([&](wire::FrameWriter& w) {
    w.add(wire::ops::Create{.id = own_hero, .path = path::kHero, .position = {0, 0, 0}, .data = hero_data});
  }));
  std::this_thread::sleep_for(1s);
  read_all();
  struct Before {
    double t, food, score, kills, buildings;
  };
  std::vector<Before> before;
  for (const HeadlessGame& g : games)
    before.push_back({g.last.value("t", 0.0), g.me("food"), g.me("score"), g.me("kills"), g.me("buildings")});

  // Five seconds of the attack, a second's worth at a time.
  const auto attack_start = Clock::now();
  int max_projectiles = 0;
  for (int s = 0; s < 5; ++s) {
    const auto second_start = Clock::now();
    const auto frames = attack.second(room, own_hero, next_id);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_FALSE(hostile.try_send(frames[i])) << "the relay closed the hostile client";
      std::this_thread::sleep_until(second_start + std::chrono::milliseconds(1000 * (i + 1) / frames.size()));
    }
    std::this_thread::sleep_until(second_start + 1s);
    read_all();
    for (const HeadlessGame& g : games) max_projectiles = std::max(max_projectiles, tag(g, tag::kAmm));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - attack_start).count();
  // Everything the relay sent the hostile client up to its ping's answer: the room's view of the attack.
  hostile.send(relay_test::op::ping(4242));
  ASSERT_TRUE(eventually(20s, [&] {
    auto m = hostile.read();
    if (!m) return true;
    room.take(*m);
    for (const Ev& e : relay_test::decode({*m}))
      if (e.type == wire::ServerEvent::Pong) return true;
    return false;
  }));
  std::this_thread::sleep_for(1s);
  read_all();

  for (size_t i = 0; i < games.size(); ++i) {
    HeadlessGame& g = games[i];
    SCOPED_TRACE(std::string(i == 0 ? "victim" : "other") + ": " + g.last.dump());
    EXPECT_TRUE(g.running()) << g.proc->output();
    const double played = g.last.value("t", 0.0) - before[i].t;
    EXPECT_GE(played, kVictimAtLeast * wall) << "its game time fell behind";
    EXPECT_LT(g.me("food"), before[i].food + 100);
    EXPECT_EQ(g.me("score"), before[i].score);
    EXPECT_EQ(g.me("kills"), before[i].kills);
    EXPECT_EQ(g.me("buildings"), before[i].buildings);
  }
  EXPECT_LT(max_projectiles, 50) << "the shots were not bounded";
  for (int32_t id : attack.aimed_at(room)) {
    EXPECT_FALSE(room.destroyed.count(id)) << "entity " << id << " was destroyed";
    EXPECT_FALSE(room.handed.count(id)) << "entity " << id << " changed hands";
  }
  if (std::string(attack.name).rfind("take", 0) == 0) { EXPECT_GT(room.refused[wire::Refusal::NotController], 0); }
  EXPECT_EQ(relay.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Attacks, CheatingClient, ::testing::ValuesIn(kAttacks), [](const auto& p) {
  std::string n;
  for (const char c : std::string(p.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

}  // namespace

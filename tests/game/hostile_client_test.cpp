// End to end against a hostile client: the relay binary, headless game clients in one room, and a
// raw WebSocket client that speaks the protocol with frames of its own making. Whatever it sends
// (creations and streams at NaN or infinity, heroes forged under another player's commander,
// rewards the game never gives), every game keeps running, late joiners too, and the victim's
// heroes and wallet do not change.
#include "model/contract.h"
#include "tests/relay/raw_client.h"  // first: brings in Asio

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

wire::Bytes create_at(int32_t id, std::string_view path, wire::Vec3 pos, float rotation, const wire::Bytes& data = {}) {
  return relay_test::frame([&](wire::FrameWriter& w) {
    w.add(wire::ops::Create{.id = id, .path = path, .position = pos, .rotation = rotation, .data = data});
  });
}

TEST(HostileClient, NonFiniteCreationsForgedHeroesAndForgedRewardsChangeNothing) {
  testsupport::TempDir dir("arena-hostile");
  ASSERT_FALSE(dir.path().empty());
  testsupport::RelayProcess relay(RELAY_BIN);
  ASSERT_TRUE(relay.ready()) << relay.output();
  const std::string server = relay.server();

  const auto start = [&](const std::string& name) {
    return testsupport::start_headless(GAME_BIN, server, name, 3, 90, dir.path());
  };
  std::vector<HeadlessGame> games;
  games.push_back(start("victim"));
  games.push_back(start("other"));
  auto read_all = [&] {
    for (HeadlessGame& g : games) g.read();
  };
  ASSERT_TRUE(eventually(std::chrono::seconds(20), [&] {
    read_all();
    for (const HeadlessGame& g : games)
      if (!g.in_room("eu 3", 2) || g.me("hp") < 0) return false;
    return true;
  })) << games[0].proc->output();

  // The hostile client joins the room and learns the commanders' ids.
  RawClient hostile(static_cast<uint16_t>(relay.port()));
  hostile.send(relay_test::op::hello());
  hostile.send(relay_test::op::nickname("mallory"));
  hostile.send(relay_test::op::join("eu 3"));
  int32_t first_id = -1;
  std::vector<int32_t> commanders;
  ASSERT_TRUE(eventually(std::chrono::seconds(10), [&] {
    auto m = hostile.read();
    if (!m) return true;
    for (const Ev& e : relay_test::decode({*m})) {
      if (e.type == wire::ServerEvent::IdBlock) first_id = e.id;
      if (e.type == wire::ServerEvent::Created && e.text == path::kPlayer) commanders.push_back(e.id);
    }
    return first_id >= 0 && commanders.size() == 2;
  }));
  ASSERT_GE(first_id, 0) << "no id block";
  ASSERT_EQ(commanders.size(), 2u) << "the players' commanders were not found";

  read_all();
  std::vector<double> food_before;
  for (const HeadlessGame& g : games) food_before.push_back(g.me("food"));

  // The attack, a few sends apart so that the relay's send rate lets every one through.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  int32_t id = first_id;
  hostile.send(create_at(id++, path::kPlayer, wire::Vec3{kNaN, 0, 0}, 0));
  pause();
  hostile.send(create_at(id++, path::kPlayer, wire::Vec3{0, kInf, 0}, 0));
  pause();
  hostile.send(create_at(id++, path::kPlayer, wire::Vec3{0, 0, 0}, -kInf));
  pause();
  const int32_t own = id++;
  hostile.send(create_at(own, path::kPlayer, wire::Vec3{5, 5, 0}, 0));
  pause();
  hostile.send(relay_test::op::stream(own, relay_test::values({kNaN})));
  pause();
  for (const int32_t victim : commanders) {
    for (int i = 0; i < 4; ++i) {
      hostile.send(
          create_at(id++, path::kHero, wire::Vec3{0, 0, 0}, 0, relay_test::values({victim, static_cast<int32_t>(i)})));
      pause();
    }
    hostile.send(relay_test::op::send(victim, msg::kAddSocreKill.name, wire::SendTarget::All,
                                      relay_test::values({1'000'000, 1'000'000})));
    pause();
    hostile.send(
        relay_test::op::send(victim, msg::kAddSocreKill.name, wire::SendTarget::All, relay_test::values({10, 999})));
    pause();
  }

  // Keep the hostile connection open (and read) so its entities stay in the room.
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop && hostile.read()) {}
  });

  // A player who joins after the attack gets every creation record the relay kept.
  games.push_back(start("late"));
  const bool all_in = eventually(std::chrono::seconds(20), [&] {
    read_all();
    for (const HeadlessGame& g : games)
      if (!g.in_room("eu 3", 4) || g.me("hp") < 0) return false;
    return true;
  });
  // A few more seconds of play with the forged entities in the room.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  read_all();
  for (HeadlessGame& g : games) EXPECT_TRUE(g.running()) << "exited:\n" << g.proc->output();
  EXPECT_TRUE(all_in) << games[0].proc->output() << "\n----\n" << games[2].proc->output();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(games[i].last.dump());
    EXPECT_EQ(games[i].me("heroes"), 0);
    EXPECT_LT(games[i].me("food"), food_before[i] + 100);
    EXPECT_LT(games[i].me("score"), 10);
  }

  stop = true;
  EXPECT_EQ(relay.stop(), 0);
  drain.join();
}

}  // namespace

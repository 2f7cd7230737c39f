// A relay played by the test, and a client in a room of it: for what a relay could send that the
// relay itself never does (malformed or hostile events), applied to a client library as it runs.
//
//   ScriptedRelay   frames the test builds reach the client; what the client sends is dropped
//   ScriptedRoom    a fixture: a bot in room "eu 1" as player 1, master, beside player 2 and its entity 5
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "relay/wire/wire.h"
#include "tests/net/inbox_link.h"
#include "tests/support/local_room.h"

namespace net_test {

using namespace testsupport::bots;
using namespace std::chrono_literals;

namespace wire = arena::wire;
using wire::ServerEvent;

// A relay played by the test: frames it builds reach the client, what the client sends is dropped.
class ScriptedRelay {
 public:
  using Inbox = net_test::Inbox;
  using Link = net_test::InboxLink;

  TransportFactory transports() {
    return [inbox = inbox_](std::string_view) { return std::make_unique<Link>(inbox); };
  }
  void opened() {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Opened;
    inbox_->events.push_back(std::move(ev));
  }
  // One frame of events, filled by `fill`.
  template <class Fill>
  void frame(Fill&& fill) {
    wire::FrameWriter w;
    fill(w);
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Message;
    ev.bytes = w.finish(wire::Side::Relay);
    inbox_->events.push_back(std::move(ev));
  }

 private:
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

inline void add_created(wire::FrameWriter& w, NetId id, plat::Vec3 at, float rotation, const ValueList& data) {
  auto path = w.text("mon01");
  auto d = w.payload(encode_values(data));
  const wire::Vec3 pos(at.x, at.y, at.z);
  auto e = wire::CreateEntity(w.fb(), id, path, 2, 2, &pos, rotation, false, d);
  w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), e).Union());
}

inline void add_message(wire::FrameWriter& w, NetId id, const ValueList& args) {
  auto n = w.text("hit");
  auto a = w.payload(encode_values(args));
  w.add_event(ServerEvent::Message, wire::CreateMessage(w.fb(), 2, id, n, a).Union());
}

inline void add_state(wire::FrameWriter& w, NetId id, const ValueList& values) {
  auto v = w.payload(encode_values(values));
  w.add_event(ServerEvent::StreamState, wire::CreateStreamState(w.fb(), id, v).Union());
}

struct ScriptedRoom : ::testing::Test {
  ScriptedRoom() : bot(relay.transports(), regions()) {
    bot.client.set_log([this](LogLevel, std::string_view text) { log.emplace_back(text); });
  }
  static RegionMap regions() {
    RegionMap r;
    r.set_all("scripted");
    return r;
  }
  void step(std::chrono::milliseconds dt = 100ms) {
    now += dt;
    bot.client.service(now);
  }
  // In room "eu 1" as player 1, master, with player 2 present, and entity 5 of player 2's.
  void join() {
    ASSERT_TRUE(bot.client.connect("eu", "1.0"));
    relay.opened();
    step();
    relay.frame(
        [](wire::FrameWriter& w) { w.add_event(ServerEvent::Welcome, wire::CreateWelcome(w.fb(), 1).Union()); });
    step();
    ASSERT_TRUE(bot.client.join_or_create("eu 1"));
    relay.frame([](wire::FrameWriter& w) {
      std::vector<flatbuffers::Offset<wire::PlayerInfo>> players{wire::CreatePlayerInfo(w.fb(), 1, w.text("me")),
                                                                 wire::CreatePlayerInfo(w.fb(), 2, w.text("peer"))};
      auto room = w.text("eu 1");
      auto list = w.fb().CreateVector(players);
      w.add_event(ServerEvent::Joined, wire::CreateJoined(w.fb(), room, 1, 1, true, 12, list).Union());
      add_created(w, 5, {1, 2, 0}, 0, {Value(3), Value(40)});
      w.add_event(ServerEvent::IdBlock, wire::CreateIdBlock(w.fb(), 1000, 1000).Union());
    });
    step();
    ASSERT_TRUE(bot.client.in_room());
    ASSERT_NE(bot.client.find(5), nullptr);
  }
  size_t lines_with(std::string_view text) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  ScriptedRelay relay;
  Bot bot;
  TimePoint now{std::chrono::seconds(100)};
  std::vector<std::string> log;
};

}  // namespace net_test

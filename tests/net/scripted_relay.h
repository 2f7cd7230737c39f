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
#include <utility>
#include <vector>

#include "relay/wire/events.h"
#include "tests/net/inbox_link.h"
#include "tests/support/local_room.h"

namespace net_test {

using namespace testsupport::bots;
using namespace std::chrono_literals;

namespace wire = arena::wire;
namespace events = wire::events;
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
    message(w.finish(wire::Side::Relay));
  }
  // From now on the client's frames are kept, to be read with `sent()`.
  void keep_sent() { inbox_->keep_sent = true; }
  std::vector<std::vector<uint8_t>> take_sent() { return std::exchange(inbox_->sent, {}); }
  // One WebSocket message of any bytes.
  void message(std::vector<uint8_t> bytes) {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Message;
    ev.bytes = std::move(bytes);
    inbox_->events.push_back(std::move(ev));
  }

 private:
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

inline void add_created(wire::FrameWriter& w, NetId id, plat::Vec3 at, float rotation, const ValueList& data) {
  const auto d = encode_values(data);
  w.add(events::Created{.id = id,
                        .path = "mon01",
                        .owner = 2,
                        .creator = 2,
                        .position = {at.x, at.y, at.z},
                        .rotation = rotation,
                        .data = d});
}

inline void add_message(wire::FrameWriter& w, NetId id, const ValueList& args) {
  const auto a = encode_values(args);
  w.add(events::Message{.sender = 2, .id = id, .name = "hit", .args = a});
}

inline void add_state(wire::FrameWriter& w, NetId id, const ValueList& values) {
  const auto v = encode_values(values);
  w.add(events::StreamState{.id = id, .values = v});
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
    relay.frame([](wire::FrameWriter& w) { w.add(events::Welcome{.connection = 1}); });
    step();
    ASSERT_TRUE(bot.client.join_or_create("eu 1"));
    relay.frame([](wire::FrameWriter& w) {
      const events::Player players[] = {{.number = 1, .nickname = "me", .props = {}},
                                        {.number = 2, .nickname = "peer", .props = {}}};
      w.add(events::Joined{.room = "eu 1",
                           .you = 1,
                           .master = 1,
                           .created = true,
                           .max_players = 12,
                           .players = wire::List<events::Player>(players),
                           .scene = "",
                           .token = ""});
      add_created(w, 5, {1, 2, 0}, 0, {Value(3), Value(40)});
      w.add(events::IdBlock{.first = 1000, .count = 1000});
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

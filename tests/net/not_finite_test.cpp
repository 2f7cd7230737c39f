// Numbers that are not finite (NaN, infinities) in what a relay sends or what the game asks to
// send: refused by the client library before anything uses them, logged without flooding the
// log, and the rest of the frame applied.
#include <gtest/gtest.h>

#include <limits>

#include "relay/wire/wire.h"
#include "world.h"

namespace net_test {
namespace {

namespace wire = arena::wire;
using wire::ServerEvent;

// The tests drive a client in two directions. A scripted relay queues hand-built frames in an
// inbox that the client's transport empties on its next service, and the fixture moves time
// forward by hand, so periods in the log checks are exact. Bad and good events are mixed, and the
// outcome is read from the client's entities, the bot's recorded lines and streams, and the
// captured log. The last test uses two clients on an in-process relay instead, to check what goes
// out. Tests on the scripted relay must call join() first, since entity 5 is the target of their
// messages and streams.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A relay played by the test: frames it builds reach the client, what the client sends is dropped.
class ScriptedRelay {
 public:
  // Held by shared pointer in both the relay and its links: the client owns the link through a
  // unique_ptr, yet the test must still be able to queue events for it.
  struct Inbox {
    std::vector<TransportEvent> events;
  };
  class Link : public Transport {
   public:
    explicit Link(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    void send(std::vector<uint8_t>) override {}
    // Appends to `out` without clearing it. Emptying the inbox afterwards makes each event arrive
    // once, in the order it was queued.
    void poll(std::vector<TransportEvent>& out) override {
      for (auto& e : inbox_->events) out.push_back(std::move(e));
      inbox_->events.clear();
    }
    void close() override {}

   private:
    std::shared_ptr<Inbox> inbox_;
  };

  // The address is ignored, so whatever region the client picks leads to this one inbox. Copying
  // the shared pointer into the factory keeps the inbox alive as long as the factory.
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
    // All events that `fill` adds travel in one message, which is what lets a test check that a
    // bad event does not take its neighbours with it. The client sees nothing until its next
    // service polls the link.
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

// The path and the payload are written before the entity because FlatBuffers cannot build a string
// or vector while a table is open.
void add_created(wire::FrameWriter& w, NetId id, plat::Vec3 at, float rotation, const ValueList& data) {
  auto path = w.text("mon01");
  auto d = w.payload(encode_values(data));
  const wire::Vec3 pos(at.x, at.y, at.z);
  auto e = wire::CreateEntity(w.fb(), id, path, 2, 2, &pos, rotation, false, d);
  w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), e).Union());
}

// The message is built as coming from player 2, hence the "from 2" in the lines the tests look
// for.
void add_message(wire::FrameWriter& w, NetId id, const ValueList& args) {
  auto n = w.text("hit");
  auto a = w.payload(encode_values(args));
  w.add_event(ServerEvent::Message, wire::CreateMessage(w.fb(), 2, id, n, a).Union());
}

void add_state(wire::FrameWriter& w, NetId id, const ValueList& values) {
  auto v = w.payload(encode_values(values));
  w.add_event(ServerEvent::StreamState, wire::CreateStreamState(w.fb(), id, v).Union());
}

struct NotFiniteFromTheRelay : ::testing::Test {
  NotFiniteFromTheRelay() : bot(relay.transports(), regions()) {
    bot.client.set_log([this](LogLevel, std::string_view text) { log.emplace_back(text); });
  }
  // The address is only a label here, since the scripted factory does not read it.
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
    // The order is that of a real session: the link opens, the relay welcomes the client, and only
    // then is a room asked for. Each step() delivers what was queued before it.
    ASSERT_TRUE(bot.client.connect("eu", "1.0"));
    relay.opened();
    step();
    relay.frame([](wire::FrameWriter& w) { w.add_event(ServerEvent::Welcome, wire::CreateWelcome(w.fb(), 1).Union()); });
    step();
    ASSERT_TRUE(bot.client.join_or_create("eu 1"));
    // The room, entity 5 and the id block share one frame, so the events must be added in this
    // order: the entity belongs to player 2, whom the Joined event introduces.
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

  // Must stay declared before `bot`, whose constructor takes its transports from the relay.
  ScriptedRelay relay;
  Bot bot;
  TimePoint now{std::chrono::seconds(100)};
  std::vector<std::string> log;
};

// Five events are bad, in position, rotation, creation data, message arguments and stream values,
// but they make three log lines because the three creations share one.
TEST_F(NotFiniteFromTheRelay, AreDroppedAndTheRestOfTheFrameIsApplied) {
  join();
  relay.frame([](wire::FrameWriter& w) {
    add_created(w, 6, {kNaN, 0, 0}, 0, {});
    add_created(w, 7, {0, 0, 0}, kInf, {});
    // The NaN sits in a Vec2 inside a nested list, so looking at the top-level values alone would
    // miss it.
    add_created(w, 8, {0, 0, 0}, 0, {Value(1), Value(ValueList{Value(plat::Vec2{0, kNaN})})});
    add_created(w, 9, {4, 4, 0}, 90, {Value(2.5f)});
    add_message(w, 5, {Value(kNaN)});
    add_message(w, 5, {Value(10)});
    // The bad state comes before the good one, so a single read with 77 shows that the first was
    // dropped and did not block the second.
    add_state(w, 5, {Value(plat::Vec3{0, 0, -kInf})});
    add_state(w, 5, {Value(77.0f)});
  });
  step();
  for (NetId id : {6, 7, 8}) EXPECT_EQ(bot.client.find(id), nullptr) << id;
  EXPECT_FALSE(bot.saw("new mon01 6") || bot.saw("new mon01 7") || bot.saw("new mon01 8"));
  EXPECT_TRUE(bot.saw("new mon01 9"));
  EXPECT_EQ(bot.count("msg hit 5 from 2"), 1u);
  EXPECT_EQ(bot.reads, 1);
  EXPECT_EQ(bot.read[5], ValueList{Value(77.0f)});
  // One line for each kind of event so far: creations, messages, streams.
  EXPECT_EQ(lines_with("not finite"), 3u);
}

TEST_F(NotFiniteFromTheRelay, AFloodIsLoggedOnceAndSummedUpAfterTenSeconds) {
  join();
  // 50 steps of 100 ms. The first NaN gives the log line and the other 49 are only counted, while
  // the valid message in each frame still arrives, 50 in all.
  for (int i = 0; i < 50; ++i) {  // 5 s of a peer streaming NaN with every update
    relay.frame([](wire::FrameWriter& w) {
      add_state(w, 5, {Value(kNaN)});
      add_message(w, 5, {Value(1)});
    });
    step();
  }
  EXPECT_EQ(bot.count("msg hit 5 from 2"), 50u);
  EXPECT_EQ(bot.reads, 0);
  EXPECT_EQ(lines_with("not finite"), 1u);
  // 60 more steps bring the time to about 11 s after the first line, past the ten seconds. The
  // summary must appear although no further bad event comes in.
  for (int i = 0; i < 60; ++i) step();  // 6 s more, nothing new
  EXPECT_EQ(lines_with("49 more like this"), 1u) << "the repeats were not summed up";
  EXPECT_EQ(log.size(), 2u) << "the first line and one summary, nothing else";
}

// What the game asks to send is held to the same rule: nothing that is not finite leaves.
TEST(NotFiniteFromTheGame, IsNeitherAppliedHereNorSent) {
  World w;
  Bot& a = w.joined();
  Bot& b = w.joined();
  std::vector<std::string> log;
  a.client.set_log([&](LogLevel, std::string_view text) { log.emplace_back(text); });
  EXPECT_EQ(a.client.create("mon01", {kNaN, 0, 0}, 0, {}), kNoId);
  EXPECT_EQ(a.client.create("mon01", {0, 0, 0}, kInf, {}), kNoId);
  EXPECT_EQ(a.client.create("mon01", {0, 0, 0}, 0, {Value(ValueList{Value(kNaN)})}), kNoId);
  // The only creation that is valid, so one entity on each side later proves that the three
  // refused ones left nothing behind.
  const NetId commander = a.client.create("Player", {}, 0, {});
  ASSERT_NE(commander, kNoId);
  EXPECT_FALSE(a.client.send(commander, "SAMM", Target::All, {Value(kNaN)}));
  EXPECT_FALSE(a.saw("msg SAMM " + std::to_string(commander) + " from " + std::to_string(a.me())));
  // One infinity is enough to hold back the whole list, including the valid string beside it.
  a.state[commander] = {Value(kInf), Value("")};
  w.settle(4);
  EXPECT_EQ(b.client.entities().size(), 1u);
  EXPECT_EQ(a.client.entities().size(), 1u);
  EXPECT_FALSE(b.saw("msg SAMM " + std::to_string(commander) + " from " + std::to_string(a.me())));
  EXPECT_EQ(b.reads, 0) << "a stream holding an infinity went out";
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("not finite") != std::string::npos; }),
            3);  // creation, message, stream: once each
  // With finite values the same entity streams again: a refusal does not stop later updates.
  a.state[commander] = {Value(50.0f), Value("")};
  w.settle(4);
  EXPECT_EQ(b.read[commander], (ValueList{Value(50.0f), Value("")}));
}

}  // namespace
}  // namespace net_test

// The relay's StreamStates event on the client: split into one stream update per entity, each
// applied as a StreamState alone would be (not for entities this client controls), and refused
// whole, with a log line, when its ids, ends and values do not hold together.
#include <gtest/gtest.h>

#include "scripted_relay.h"

namespace net_test {
namespace {

using Bytes = std::vector<uint8_t>;

void add_states(wire::FrameWriter& w, const std::vector<int32_t>& ids, const std::vector<uint32_t>& ends, const Bytes& values) {
  auto i = w.fb().CreateVector(ids);
  auto e = w.fb().CreateVector(ends);
  auto v = w.fb().CreateVector(values);
  w.add_event(ServerEvent::StreamStates, wire::CreateStreamStates(w.fb(), i, e, v).Union());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct StreamStatesOnTheClient : ScriptedRoom {
  // Entity 6 of this client's (player 1) beside player 2's entity 5.
  void own_entity() {
    relay.frame([](wire::FrameWriter& w) {
      const wire::Vec3 at(0, 0, 0);
      auto e = wire::CreateEntity(w.fb(), 6, w.text("Hero/Hero0"), 1, 1, &at, 0, false, 0);
      w.add_event(ServerEvent::Created, wire::CreateCreated(w.fb(), e).Union());
    });
    step();
    ASSERT_NE(bot.client.find(6), nullptr);
  }
  const Bytes hp = encode_values({Value(77.0f)});
  const Bytes mine = encode_values({Value(5.0f), Value(2)});
};

TEST_F(StreamStatesOnTheClient, EachEntityIsReadExceptThoseThisClientControls) {
  join();
  own_entity();
  // Entity 5's values, this client's own entity 6, an entity unknown here, and an empty list.
  relay.frame([&](wire::FrameWriter& w) {
    const auto a = static_cast<uint32_t>(hp.size()), b = a + static_cast<uint32_t>(mine.size());
    add_states(w, {5, 6, 99}, {a, b, b}, hp + mine);
  });
  step();
  EXPECT_EQ(bot.reads, 1);
  EXPECT_EQ(bot.read[5], ValueList{Value(77.0f)});
  EXPECT_EQ(bot.read.count(6), 0u) << "an update of an entity this client controls was applied";
  EXPECT_TRUE(log.empty()) << log.front();
}

struct BadStates {
  const char* what;
  std::vector<int32_t> ids;
  std::vector<uint32_t> ends;  // in value lists: the values are two lists of one size
  const char* reason;
};
void PrintTo(const BadStates& c, std::ostream* os) { *os << c.what; }

class MalformedStreamStates : public StreamStatesOnTheClient, public ::testing::WithParamInterface<BadStates> {};

TEST_P(MalformedStreamStates, AreRefusedWholeWithALogLine) {
  join();
  const BadStates& tc = GetParam();
  const Bytes values = hp + hp;  // two value lists of hp.size() bytes each
  const auto n = static_cast<uint32_t>(hp.size());
  std::vector<uint32_t> ends;
  for (uint32_t e : tc.ends) ends.push_back(e * n);  // in units of one list
  // The first entry alone would be well-formed: nothing of the event may be applied.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, tc.ids, ends, values); });
  step();
  EXPECT_EQ(bot.reads, 0) << tc.what;
  EXPECT_EQ(lines_with(std::string("StreamStates: ") + tc.reason), 1u) << tc.what << ": " << (log.empty() ? "" : log.front());
  // The client goes on reading well-formed ones.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, {5}, {n}, hp); });
  step();
  EXPECT_EQ(bot.reads, 1) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Client, MalformedStreamStates,
    ::testing::Values(BadStates{"more ids than ends", {5, 5}, {2}, "ids and ends differ in count"},
                      BadStates{"more ends than ids", {5}, {1, 2}, "ids and ends differ in count"},
                      BadStates{"an end past the values", {5, 5}, {1, 3}, "an end past the values"},
                      BadStates{"decreasing ends", {5, 5, 5}, {1, 0, 2}, "ends decrease"},
                      BadStates{"values after the last end", {5}, {1}, "values past the last end"}),
    [](const auto& param_info) {
      std::string name;
      for (const char* p = param_info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace net_test

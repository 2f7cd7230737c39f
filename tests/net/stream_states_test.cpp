// The relay's StreamStates event on the client: split into one stream update per entity, each
// applied as a StreamState alone would be (not for entities this client controls), and refused
// whole, with a log line, when its heads and values do not hold together.
#include <gtest/gtest.h>

#include "scripted_relay.h"

namespace net_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Heads as the event carries them: each number as LEB128, as given (id rise, size, id rise, ...).
Bytes heads_of(const std::vector<uint64_t>& numbers) {
  Bytes out;
  for (uint64_t v : numbers) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

void add_states(wire::FrameWriter& w, const Bytes& heads, const Bytes& values) {
  auto h = w.fb().CreateVector(heads);
  auto v = w.fb().CreateVector(values);
  w.add_event(ServerEvent::StreamStates, wire::CreateStreamStates(w.fb(), h, v).Union());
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
  relay.frame([&](wire::FrameWriter& w) { add_states(w, heads_of({6, hp.size(), 1, mine.size(), 93, 0}), hp + mine); });
  step();
  EXPECT_EQ(bot.reads, 1);
  EXPECT_EQ(bot.read[5], ValueList{Value(77.0f)});
  EXPECT_EQ(bot.read.count(6), 0u) << "an update of an entity this client controls was applied";
  EXPECT_TRUE(log.empty()) << log.front();
}

struct BadStates {
  const char* what;
  Bytes heads;  // the values are two lists of hp's size
  const char* reason;
};
void PrintTo(const BadStates& c, std::ostream* os) { *os << c.what; }

class MalformedStreamStates : public StreamStatesOnTheClient, public ::testing::WithParamInterface<BadStates> {};

TEST_P(MalformedStreamStates, AreRefusedWholeWithALogLine) {
  join();
  const BadStates& tc = GetParam();
  // The first entity alone would be well-formed: nothing of the event may be applied.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, tc.heads, hp + hp); });
  step();
  EXPECT_EQ(bot.reads, 0) << tc.what;
  EXPECT_EQ(lines_with(std::string("StreamStates: ") + tc.reason), 1u)
      << tc.what << ": " << (log.empty() ? "" : log.front());
  // The client goes on reading well-formed ones.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, heads_of({6, hp.size()}), hp); });
  step();
  EXPECT_EQ(bot.reads, 1) << tc.what;
}

// Entity 5 with one of the two lists, then what goes wrong.
const uint64_t n = encode_values({Value(77.0f)}).size();  // hp's
Bytes first_then(const Bytes& rest) {
  Bytes h = heads_of({6, n});
  h.insert(h.end(), rest.begin(), rest.end());
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Client, MalformedStreamStates,
    ::testing::Values(
        BadStates{"a size cut short", first_then({0x01, 0x85}), "an entity's head cut short or too long"},
        BadStates{"a head without its size", first_then({0x01}), "an entity's head cut short or too long"},
        BadStates{"a number of six bytes", first_then({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x05}),
                  "an entity's head cut short or too long"},
        BadStates{"a number over 32 bits", first_then(heads_of({uint64_t{1} << 32, n})),
                  "an entity's head cut short or too long"},
        BadStates{"an id twice", first_then(heads_of({0, n})), "ids not rising"},
        BadStates{"an id past the largest", first_then(heads_of({0xffffffffu, n})), "ids not rising"},
        BadStates{"values past the end", first_then(heads_of({1, n + 1})), "an entity's values past the end"},
        BadStates{"values after the last entity", heads_of({6, n}), "values past the last entity"}),
    [](const auto& param_info) {
      std::string name;
      for (const char* p = param_info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace net_test

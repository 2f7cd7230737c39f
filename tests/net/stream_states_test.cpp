// The relay's StreamStates event on the client: split into one stream update per entity, each
// applied as a StreamState alone would be (not for entities this client controls), and refused
// whole, with a log line, when its entities do not hold together.
#include <gtest/gtest.h>

#include "scripted_relay.h"

namespace net_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Numbers as the event carries them: each as LEB128, as given.
Bytes leb(const std::vector<uint64_t>& numbers) {
  Bytes out;
  for (uint64_t v : numbers) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One entity as the event lays it out: its id's rise over the previous one, its values' size, the values.
Bytes entity(uint64_t rise, const Bytes& values) { return leb({rise, values.size()}) + values; }

// A StreamStates event of the body given, byte for byte.
void add_states(wire::FrameWriter& w, const Bytes& body) {
  w.begin(static_cast<uint8_t>(ServerEvent::StreamStates));
  w.body() = body;
  w.end();
}

struct StreamStatesOnTheClient : ScriptedRoom {
  // Entity 6 of this client's (player 1) beside player 2's entity 5.
  void own_entity() {
    relay.frame([](wire::FrameWriter& w) {
      w.add(events::Created{.id = 6, .path = "Hero/Hero0", .owner = 1, .creator = 1, .position = {}, .data = {}});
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
  relay.frame([&](wire::FrameWriter& w) { add_states(w, entity(6, hp) + entity(1, mine) + entity(93, {})); });
  step();
  EXPECT_EQ(bot.reads, 1);
  EXPECT_EQ(bot.read[5], ValueList{Value(77.0f)});
  EXPECT_EQ(bot.read.count(6), 0u) << "an update of an entity this client controls was applied";
  EXPECT_TRUE(log.empty()) << log.front();
}

struct BadStates {
  const char* what;
  Bytes body;
  const char* reason;
};
void PrintTo(const BadStates& c, std::ostream* os) { *os << c.what; }

class MalformedStreamStates : public StreamStatesOnTheClient, public ::testing::WithParamInterface<BadStates> {};

TEST_P(MalformedStreamStates, AreRefusedWholeWithALogLine) {
  join();
  const BadStates& tc = GetParam();
  // The first entity alone would be well-formed: nothing of the event may be applied.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, tc.body); });
  step();
  EXPECT_EQ(bot.reads, 0) << tc.what;
  EXPECT_EQ(lines_with(std::string("StreamStates: ") + tc.reason), 1u)
      << tc.what << ": " << (log.empty() ? "" : log.front());
  // The client goes on reading well-formed ones.
  relay.frame([&](wire::FrameWriter& w) { add_states(w, entity(6, hp)); });
  step();
  EXPECT_EQ(bot.reads, 1) << tc.what;
}

// Entity 5 with its values, then what goes wrong.
const Bytes hp_values = encode_values({Value(77.0f)});
const uint64_t n = hp_values.size();
Bytes first_then(const Bytes& rest) { return entity(6, hp_values) + rest; }
constexpr const char* kCut = "an entity cut short or past the end";

INSTANTIATE_TEST_SUITE_P(
    Client, MalformedStreamStates,
    ::testing::Values(BadStates{"a size cut short", first_then({0x01, 0x85}), kCut},
                      BadStates{"a rise without its size", first_then({0x01}), kCut},
                      BadStates{"a number of six bytes",
                                first_then(Bytes{0x81, 0x80, 0x80, 0x80, 0x80, 0x00} + leb({n}) + hp_values), kCut},
                      BadStates{"a number over 32 bits", first_then(entity(uint64_t{1} << 32, hp_values)), kCut},
                      BadStates{"an id twice", first_then(entity(0, hp_values)), "ids not rising"},
                      BadStates{"an id past the largest", first_then(entity(0xffffffffu, hp_values)), "ids not rising"},
                      BadStates{"values past the end", first_then(leb({1, n + 1}) + hp_values), kCut},
                      BadStates{"a first id of none", entity(0, hp_values) + entity(6, hp_values), "ids not rising"}),
    [](const auto& param_info) {
      std::string name;
      for (const char* p = param_info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace net_test

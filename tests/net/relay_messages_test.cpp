// Relay messages that do not hold together as a frame (another protocol, the other side's header,
// an item cut short, a kind past the last): the client drops the whole message with a log line
// naming why, applies nothing of it, even the events before the fault, and reads the next one.
#include <gtest/gtest.h>

#include <string>

#include "scripted_relay.h"

namespace net_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A relay frame of protocol 3 (FlatBuffers, identifier "ARN1"): one Welcome, connection 7.
const Bytes kProtocol3Frame = {
    0x44, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x41, 0x52, 0x4e, 0x31, 0x00, 0x00, 0x0e, 0x00, 0x10, 0x00,
    0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x08, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
};

// A well-formed frame that destroys entity 5, then `tail` after its items.
Bytes destroy_five_then(const Bytes& tail) {
  wire::FrameWriter w;
  w.add(events::Destroyed{.id = 5});
  Bytes out = w.finish(wire::Side::Relay);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
Bytes with_header(uint8_t protocol, uint8_t side) {
  Bytes m = destroy_five_then({});
  m[2] = protocol;
  m[3] = side;
  return m;
}

struct BadMessage {
  const char* what;
  Bytes message;
  const char* refusal;
};
void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.what; }

class RelayMessages : public ScriptedRoom, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(RelayMessages, ThatDoNotHoldTogetherAreDroppedWhole) {
  join();
  const BadMessage& c = GetParam();
  relay.message(c.message);
  step();
  EXPECT_EQ(lines_with(std::string("dropped a relay message: ") + c.refusal), 1u)
      << (log.empty() ? "nothing logged" : log.front());
  EXPECT_NE(bot.client.find(5), nullptr) << "an event of a refused message was applied";
  // The next message is read as if nothing had come before it.
  relay.message(destroy_five_then({}));
  step();
  EXPECT_EQ(bot.client.find(5), nullptr);
}

constexpr uint8_t kPastLast = static_cast<uint8_t>(ServerEvent::MAX) + 1;

INSTANTIATE_TEST_SUITE_P(
    Client, RelayMessages,
    ::testing::Values(BadMessage{"a frame of protocol 3", kProtocol3Frame, "ProtocolMismatch"},
                      BadMessage{"a header of protocol 3", with_header(3, 'e'), "ProtocolMismatch"},
                      BadMessage{"a header of protocol 5", with_header(5, 'e'), "ProtocolMismatch"},
                      BadMessage{"a client's frame", with_header(wire::kProtocol, 'o'), "Malformed"},
                      BadMessage{"another header", Bytes{'X', 'R', wire::kProtocol, 'e', 12, 1, 2}, "Malformed"},
                      BadMessage{"less than a header", Bytes{'A', 'R', wire::kProtocol}, "Malformed"},
                      BadMessage{"an item's size past the end", destroy_five_then({12, 3, 2}), "Malformed"},
                      BadMessage{"an item without its size", destroy_five_then({12}), "Malformed"},
                      BadMessage{"a kind past the last", destroy_five_then({kPastLast, 0}), "Malformed"},
                      BadMessage{"kind none", destroy_five_then({0, 0}), "Malformed"}),
    [](const auto& p) {
      std::string name;
      for (const char* c = p.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace net_test

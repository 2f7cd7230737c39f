// A stream update the relay refused: the client sends the entity's values again at its next write,
// though they did not change since, so the others do not keep older values than it has.
#include <gtest/gtest.h>

#include "relay/wire/ops.h"
#include "tests/net/scripted_relay.h"

namespace net_test {
namespace {

namespace ops = wire::ops;

// The Stream ops for `id` in the client's frames.
int streams_of(const std::vector<std::vector<uint8_t>>& frames, NetId id) {
  int n = 0;
  ops::OpsReader reader(wire::ReaderLimits{1u << 20, 1u << 16});
  for (const auto& f : frames) {
    EXPECT_EQ(reader.read(f), wire::Refusal::None);
    for (const ops::Any& op : reader.ops())
      if (const auto* s = std::get_if<ops::Stream>(&op); s && s->id == id) ++n;
  }
  return n;
}

using RefusedStream = ScriptedRoom;

TEST_F(RefusedStream, TheNextWriteSendsTheEntityAgain) {
  join();
  relay.keep_sent();
  bot.client.set_stream_resend(0);
  bot.client.set_stream_refresh(0);
  const NetId id = bot.client.create("Player", {}, 0, {}, CreateOptions{false, true});
  bot.state[id] = {Value(100.0f), Value(3)};
  for (int i = 0; i < 5; ++i) step();
  ASSERT_EQ(streams_of(relay.take_sent(), id), 1) << "an unchanged entity goes out once";

  // The relay did not take a later one: the values go out again, once, though they did not change.
  relay.frame([&](wire::FrameWriter& w) {
    w.add(events::Refused{.op = wire::ClientOp::Stream, .reason = wire::Refusal::RateLimited, .id = id});
  });
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(streams_of(relay.take_sent(), id), 1);

  // A refusal of another entity's update changes nothing for this one.
  relay.frame([&](wire::FrameWriter& w) {
    w.add(events::Refused{.op = wire::ClientOp::Stream, .reason = wire::Refusal::RateLimited, .id = 5});
  });
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(streams_of(relay.take_sent(), id), 0);
}

}  // namespace
}  // namespace net_test

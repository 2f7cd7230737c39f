// Seats kept for a rejoin: a broken connection leaves its seat to its token for the grace period;
// nothing else claims it back.
#include <gtest/gtest.h>

#include "tests/relay/harness.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// Two players in "eu 1": `a` (the master, with a commander) and `b`, and `a`'s token.
struct Seated {
  Harness h;
  ConnId a = 0, b = 0;
  int32_t a_number = 0;
  std::string token;

  // Join order matters: `a` enters the empty room first and so becomes master, which the
  // MasterChanged check relies on once `a` is lost.
  Seated() {
    a = h.connect();
    h.in(a, op::nickname("a"));
    h.in(a, op::join("eu 1"));
    // The Joined event carries both the number and the token, so they are copied here before the
    // later drain discards what is queued.
    for (const auto& e : h.take(a))
      if (e.type == ServerEvent::Joined) {
        a_number = e.number;
        token = e.token;
      }
    // The inner assignment records 1 as `a`'s first id in the harness and also passes it on as the
    // entity's id; the later stream to id 1 depends on it.
    h.in(a, op::create(h.first_id[a] = 1, "Player"));
    b = h.joined("eu 1", "b");
    // Set-up events are dropped so that the exact counts in the tests cover only what each test
    // causes.
    h.drain();
  }
  // A new connection's answer to a rejoin.
  std::vector<Ev> rejoin(std::string_view room, std::string_view with) {
    const ConnId c = h.connect();
    // Empties the queue of whatever connecting produced, so the returned events are the answer to
    // the rejoin alone.
    h.take(c);
    h.in(c, op::rejoin(room, with));
    // Overwritten by every rejoin and 0 before the first; a test that needs an earlier connection
    // must use it before calling again.
    last = c;
    return h.take(c);
  }
  ConnId last = 0;
};

TEST(Seats, ABrokenConnectionIsAwayAndItsTokenPutsANewOneBackInTheSeatWithItsEntities) {
  Seated s;
  ASSERT_EQ(s.token.size(), 32u);
  s.h.core.lost(s.a, s.h.now);
  const auto b_saw = s.h.take(s.b);
  ASSERT_EQ(of(b_saw, ServerEvent::PlayerAway).size(), 1u);
  // PlayerAway reuses the `created` flag for its direction: true when the player goes away, false
  // when it is back, as checked after the rejoin.
  EXPECT_TRUE(of(b_saw, ServerEvent::PlayerAway)[0].created);
  EXPECT_TRUE(of(b_saw, ServerEvent::PlayerLeft).empty()) << "the others saw it leave";
  ASSERT_EQ(of(b_saw, ServerEvent::MasterChanged).size(), 1u) << "the master role waits with nobody";

  // Must stay shorter than the seat's grace, or the rejoin below would be refused.
  s.h.advance(10s);
  const auto back = s.rejoin("eu 1", s.token);
  const auto joined = of(back, ServerEvent::Joined);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_TRUE(joined[0].rejoined);
  EXPECT_EQ(joined[0].number, s.a_number);
  EXPECT_NE(joined[0].token, s.token) << "a rejoin brings a fresh token";
  const auto created = of(back, ServerEvent::Created);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].other, s.a_number) << "its commander is its own again";
  const auto b_back = s.h.take(s.b);
  ASSERT_EQ(of(b_back, ServerEvent::PlayerAway).size(), 1u);
  EXPECT_FALSE(of(b_back, ServerEvent::PlayerAway)[0].created);
  // It streams its commander again.
  s.h.in(s.last, op::stream(1, values({plat::net::Value(3.0f)})));
  // The stream was sent on the new connection for entity 1, so its arrival at `b` shows that the
  // entity survived and that its new holder may drive it.
  EXPECT_EQ(of(s.h.take(s.b), ServerEvent::StreamState).size(), 1u);
}

struct Refused {
  const char* what;
  std::function<std::string(Seated&)> arrange;  // breaks a's connection (or not) and returns the token to try
  const char* room = "eu 1";
};

class SeatRefusals : public ::testing::TestWithParam<Refused> {};

// Each case first brings the seat into its state, then tries the returned token; all of them must
// end in the same single SeatGone, whatever the cause.
TEST_P(SeatRefusals, NoSeatComesBack) {
  Seated s;
  const std::string token = GetParam().arrange(s);
  const auto answer = s.rejoin(GetParam().room, token);
  EXPECT_TRUE(of(answer, ServerEvent::Joined).empty()) << "a seat came back";
  const auto failed = of(answer, ServerEvent::JoinFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, Refusal::SeatGone);
}

INSTANTIATE_TEST_SUITE_P(Seats, SeatRefusals,
                         ::testing::Values(Refused{"a token replayed after its rejoin spoke",
                                                   [](Seated& s) {
                                                     s.h.core.lost(s.a, s.h.now);
                                                     s.rejoin("eu 1", s.token);
                                                     // Without this ping the old token would still be
                                                     // good, as the lost-Joined test below shows.
                                                     s.h.in(s.last, op::ping());  // heard from: the token is spent
                                                     s.h.core.lost(s.last, s.h.now);
                                                     // This is the token from the first join, not the
                                                     // fresh one the rejoin handed out.
                                                     return s.token;
                                                   }},
                                           Refused{"a token for another room",
                                                   [](Seated& s) {
                                                     // Puts a player in "eu 2" so that the room exists
                                                     // and only the token's room is wrong.
                                                     s.h.joined("eu 2", "c");
                                                     s.h.core.lost(s.a, s.h.now);
                                                     return s.token;
                                                   },
                                                   "eu 2"},
                                           Refused{"a seat after its grace",
                                                   [](Seated& s) {
                                                     s.h.core.lost(s.a, s.h.now);
                                                     // The extra second steps clearly past the limit, so
                                                     // the case does not hang on how the exact boundary
                                                     // is treated.
                                                     s.h.advance(s.h.core.config().limits.seat_grace + 1s);
                                                     return s.token;
                                                   }},
                                           Refused{"a clean leave",
                                                   [](Seated& s) {
                                                     s.h.in(s.a, op::leave());
                                                     return s.token;
                                                   }},
                                           Refused{"a closed connection",
                                                   [](Seated& s) {
                                                     // Unlike `lost`, `closed` gives the seat up at once,
                                                     // with no grace.
                                                     s.h.core.closed(s.a, s.h.now);
                                                     return s.token;
                                                   }},
                                           Refused{"a kick for malformed frames",
                                                   [](Seated& s) {
                                                     // The loop has to reach the malformed-frame limit:
                                                     // if that were raised above 20, `a` would still be
                                                     // seated and the rejoin would succeed.
                                                     for (int i = 0; i < 20; ++i) s.h.in(s.a, Bytes{1, 2, 3});
                                                     return s.token;
                                                   }},
                                           Refused{"a made-up token of the right size",
                                                   [](Seated& s) {
                                                     // Leaves a real seat waiting, so the refusal can
                                                     // come only from the token's value; 32 characters
                                                     // matches the length of a real one.
                                                     s.h.core.lost(s.a, s.h.now);
                                                     return std::string(32, 'a');
                                                   }}),
                         CaseName{});

TEST(Seats, AfterTheGraceTheSeatIsCleanedUpAsALeave) {
  Seated s;
  s.h.core.lost(s.a, s.h.now);
  // The wait is split in two: half the grace, then half plus 1 s, which together pass it by a
  // second.
  s.h.advance(s.h.core.config().limits.seat_grace / 2);
  // Taking the events here also empties `b`'s queue, so the later count sees only the second half
  // of the wait.
  EXPECT_TRUE(of(s.h.take(s.b), ServerEvent::PlayerLeft).empty()) << "left before its grace";
  s.h.in(s.b, op::ping());  // b itself stays within its idle timeout
  s.h.advance(s.h.core.config().limits.seat_grace / 2 + 1s);
  const auto left = of(s.h.take(s.b), ServerEvent::PlayerLeft);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].number, s.a_number);
}

TEST(Seats, ATokenWhoseJoinedWasLostStillClaimsTheSeatUntilTheNewConnectionSpeaks) {
  Seated s;
  s.h.core.lost(s.a, s.h.now);
  s.rejoin("eu 1", s.token);
  // `last` is still the first rejoin's connection here; the next line replaces it while presenting
  // the same original token again.
  s.h.core.lost(s.last, s.h.now);  // broke before it heard its Joined
  EXPECT_EQ(of(s.rejoin("eu 1", s.token), ServerEvent::Joined).size(), 1u);
}

// No `lost` call comes first: the core still counts `a` as connected when the token arrives on
// another connection.
TEST(Seats, ARejoinTakesTheSeatFromAConnectionNotYetFoundBroken) {
  Seated s;
  const auto back = s.rejoin("eu 1", s.token);
  ASSERT_EQ(of(back, ServerEvent::Joined).size(), 1u);
  // The displaced connection must be closed by the core itself, and `b` must not be told that the
  // player left.
  EXPECT_TRUE(s.h.sink.closed.count(s.a)) << "the old connection still holds the seat";
  EXPECT_TRUE(of(s.h.take(s.b), ServerEvent::PlayerLeft).empty());
}

}  // namespace
}  // namespace relay_test

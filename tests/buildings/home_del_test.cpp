// Who may announce a building's end: a `Del` counts from the building's owner only; one from anybody
// else (a player that never owned it, or handed it on) leaves the building standing on every
// client, with a log line naming the sender. A `Del` that counts still destroys everywhere and
// rebuilds 3 in 10.
#include "model/contract.h"
#include "tests/buildings/room_fixture.h"

#include "platform/log.h"
#include "platform/random.h"

#include <functional>

using namespace plat;
using testsupport::HomeNetworkTest;
using testsupport::Side;

namespace {

struct HomeDelTest : HomeNetworkTest {
  Entity* ca = nullptr;
  Entity* cb = nullptr;

  void SetUp() override {
    join_both();
    join_third();
    std::tie(ca, cb) = commanders();
  }
  // The building's copy on every client (nullptr where it is gone).
  std::vector<Entity*> copies(net::NetId id) const {
    std::vector<Entity*> out;
    for (Side* s : sides()) out.push_back(s->network.Find(id));
    return out;
  }
  // A Del from `s`, sent as its client would when its copy of the building runs out.
  void del_from(Side& s, net::NetId id) {
    Entity* e = s.network.Find(id);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Get<Home_Status>()->SendRpc(msg::kDel.name, net::Target::AllViaServer, {}));
  }
  // A hands its building to B, as it does when B's hero touches it, and every client hears of it.
  void a_hands_to_b(net::NetId id) { ASSERT_TRUE(a->client.transfer(id, number(*b))); }
};

TEST_F(HomeDelTest, DelCountsOnlyFromTheOwner) {
  struct Case {
    const char* what;
    std::function<void(HomeDelTest&, net::NetId)> send;
    bool goes;
    const char* refused_sender;  // "a", "b" or "c": the refusal's log line names that player
  };
  const Case cases[] = {
      {"B, who never owned it", [](HomeDelTest& t, net::NetId id) { t.del_from(*t.b, id); }, false, "b"},
      {"C, who never owned it", [](HomeDelTest& t, net::NetId id) { t.del_from(*t.c, id); }, false, "c"},
      {"A, its builder, once it handed it to B",
       [](HomeDelTest& t, net::NetId id) {
         t.a_hands_to_b(id);
         t.step(20);
         t.del_from(*t.a, id);
       },
       false, "a"},
      {"A, its owner", [](HomeDelTest& t, net::NetId id) { t.del_from(*t.a, id); }, true, nullptr},
      {"B, to whom A handed it",
       [](HomeDelTest& t, net::NetId id) {
         t.a_hands_to_b(id);
         t.step(20);
         t.del_from(*t.b, id);
       },
       true, nullptr},
  };
  float x = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const net::NetId id = id_of(build(*a, ca, home_kind::kSton, {x, 40, 0}));
    x += 15;
    for (Entity* e : copies(id)) ASSERT_NE(e, nullptr);
    LogCapture log;
    set_log_console(false);
    k.send(*this, id);
    step(30);
    set_log_console(true);
    for (Entity* e : copies(id)) EXPECT_EQ(e == nullptr, k.goes);
    if (k.refused_sender) {
      Side& sender = *(k.refused_sender[0] == 'a' ? a : k.refused_sender[0] == 'b' ? b : c);
      EXPECT_TRUE(log.contains_error("from player " + std::to_string(number(sender))));
      Entity* on_a = a->network.Find(id);
      ASSERT_NE(on_a, nullptr);
      EXPECT_TRUE(on_a->active_self());
      // the next refusal is logged at once
      step(static_cast<int>(Home_Status::kDelRefusedLogPeriod / World::kFixedStep) + 10);
    }
  }
}

TEST_F(HomeDelTest, ForgedDelDestroysNothingAndTheOwnersOwnStillDestroysAndRebuildsThreeInTen) {
  Random::Seed(3);
  constexpr int kTries = 40;
  int back = 0;
  LogCapture log;
  set_log_console(false);
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(::testing::Message() << "try " << i);
    const Vec3 at{-120.f + static_cast<float>(i) * 6, 60, 0};
    const net::NetId id = id_of(build(*a, ca, home_kind::kWood, at));
    del_from(*b, id);
    step(20);
    for (Entity* e : copies(id)) ASSERT_NE(e, nullptr) << "a forged Del destroyed it";
    Home_Status* h = a->network.Find(id)->Get<Home_Status>();
    h->TakeDamage(h->hp + 1);
    step(20);
    for (Entity* e : copies(id)) EXPECT_EQ(e, nullptr);
    // A rebuild is A's, with A's commander, on every client.
    Entity* again = nullptr;
    for (const auto& e : a->world.entities())
      if (e->Get<Home_Status>() && !e->destroying() && e->position().xy() == at.xy()) again = e.get();
    if (again) {
      ++back;
      for (Side* s : sides()) {
        Entity* copy = s->network.Find(id_of(again));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Get<Home_Status>()->player_ref.get(), s->network.Find(id_of(ca)));
        EXPECT_EQ(copy->Get<NetworkObject>()->owner(), number(*a));
      }
      a->network.Destroy(again);
      step(10);
    }
  }
  set_log_console(true);
  EXPECT_GT(back, kTries / 10);
  EXPECT_LT(back, kTries / 2);
  EXPECT_TRUE(log.contains_error("from player " + std::to_string(number(*b))));
}

}  // namespace

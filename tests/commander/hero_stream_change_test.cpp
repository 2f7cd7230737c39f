// The streams of commanders and heroes go out only when their values change (and in the client
// library's resends, kept out of the way here): a copy is not sent the same values again, a
// change still reaches every copy, and a client that joins while nothing changes gets the latest
// values (the relay keeps them) and places the heroes.
#include "commander/Hero_Status.h"
#include "commander/Player_Bot.h"
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "platform/log.h"
#include "tests/commander/hero_room.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace plat;

namespace {

struct HeroStreamTest : herotest::HeroNetworkTest {
  // A third client joins the room the other two are in.
  void join_late(herotest::Side& c) {
    ASSERT_TRUE(c.client.connect(region::kEu, "1.0"));
    step3(c, 4);
    ASSERT_TRUE(c.client.join_or_create("eu 3"));
    step3(c, 6);
    ASSERT_TRUE(c.client.in_room());
  }
  void step3(herotest::Side& c, int n) {
    testsupport::step_sides(relay, now, std::initializer_list<testsupport::RoomSide*>{&a, &b, &c}, 0.05f, n);
  }
  static size_t reads(const LogCapture& log) {
    size_t n = 0;
    for (const auto& l : log.lines()) n += l.text == "Read";
    return n;
  }
};

TEST_F(HeroStreamTest, UnchangedHeroStateIsNotSentAgainWhileChangesAndLateJoinersGetTheLatest) {
  join_both();
  a.client.set_stream_resend(30);  // the resend after a change (within a second by default) is out of the way
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  ASSERT_NE(cmd_a, nullptr);
  Entity* hero_a = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(hero_a, nullptr);
  step(6);
  Hero_Status* on_b = b.network.Find(id_of(hero_a))->Get<Hero_Status>();
  ASSERT_FLOAT_EQ(on_b->hero_hp, 100.f);

  // A mark on B's copy that only a stream update would overwrite: a second (five stream periods)
  // with the owner's hero_hp and lock_id as they were brings none.
  on_b->hero_hp = 1;
  on_b->lock_id = 77;
  step(20);
  EXPECT_FLOAT_EQ(on_b->hero_hp, 1.f);
  EXPECT_EQ(on_b->lock_id, 77);

  // The owner's change reaches the copy.
  Hero_Status* mine = hero_a->Get<Hero_Status>();
  mine->TakeDamage(10, nullptr);
  mine->lock_id = id_of(cmd_a);
  step(6);
  EXPECT_FLOAT_EQ(on_b->hero_hp, 90.f);
  EXPECT_EQ(on_b->lock_id, id_of(cmd_a));

  // A client that joins after a quiet second has the owner's values without a new update.
  step(20);
  herotest::Side c{relay, templates, scenes};
  join_late(c);
  step3(c, 4);
  const Entity* on_c = c.network.Find(id_of(hero_a));
  ASSERT_NE(on_c, nullptr);
  EXPECT_FLOAT_EQ(on_c->Get<Hero_Status>()->hero_hp, 90.f);
  EXPECT_EQ(on_c->Get<Hero_Status>()->lock_id, id_of(cmd_a));
}

TEST_F(HeroStreamTest, HeroTextIsReadOnlyWhenItChangesAndALateJoinerStillPlacesTheHeroes) {
  join_both();
  a.client.set_stream_resend(30);  // the resend after a change (within a second by default) is out of the way
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  ASSERT_NE(cmd_a, nullptr);
  Entity* hero_a = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(hero_a, nullptr);
  step(6);
  Entity* hero_on_b = b.network.Find(id_of(hero_a));
  Player_Control* cmd_on_b = b.network.Find(id_of(cmd_a))->Get<Player_Control>();
  ASSERT_TRUE(hero_on_b && cmd_on_b);
  // Only the text moves the hero: its own walking is off on both sides.
  hero_a->Get<Hero_Status>()->set_enabled(false);
  hero_on_b->Get<Hero_Status>()->set_enabled(false);
  hero_a->set_position({12, -7, 0});
  step(40);
  EXPECT_NEAR(hero_on_b->position().x, 12.f, 0.05f);

  {
    // Commander and hero stand still: no text is read, and the commander's player_hp (marked on
    // B's copy) is not sent again either.
    cmd_on_b->player_hp = 1;
    LogCapture log;
    step(20);
    EXPECT_EQ(reads(log), 0u);
    EXPECT_FLOAT_EQ(cmd_on_b->player_hp, 1.f);
  }
  {
    // One move: read, and the copy follows.
    LogCapture log;
    hero_a->set_position({-5, 3, 0});
    step(40);
    EXPECT_GE(reads(log), 1u);
    EXPECT_LE(reads(log), 2u);
    EXPECT_NEAR(hero_on_b->position().x, -5.f, 0.05f);
    EXPECT_NEAR(hero_on_b->position().y, 3.f, 0.05f);
  }

  // A late joiner places the hero from the text the relay kept.
  step(20);
  herotest::Side c{relay, templates, scenes};
  join_late(c);
  Entity* hero_on_c = c.network.Find(id_of(hero_a));
  ASSERT_NE(hero_on_c, nullptr);
  hero_on_c->Get<Hero_Status>()->set_enabled(false);
  step3(c, 40);
  EXPECT_NEAR(hero_on_c->position().x, -5.f, 0.05f);
  EXPECT_NEAR(hero_on_c->position().y, 3.f, 0.05f);
}

// A text that arrives while this client's count of the commander's heroes differs for a moment (a
// hero of its own here that is on its way out) is not lost: the owner does not send it again, so it
// is applied once the counts agree.
TEST_F(HeroStreamTest, TextThatCameWhileTheCountsDifferedIsAppliedOnceTheyAgree) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  ASSERT_NE(cmd_a, nullptr);
  Entity* hero_a = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(hero_a, nullptr);
  step(6);
  Entity* cmd_on_b = b.network.Find(id_of(cmd_a));
  Entity* hero_on_b = b.network.Find(id_of(hero_a));
  ASSERT_TRUE(cmd_on_b && hero_on_b);
  hero_a->Get<Hero_Status>()->set_enabled(false);
  hero_on_b->Get<Hero_Status>()->set_enabled(false);
  hero_a->set_position({12, -7, 0});
  step(40);
  ASSERT_NEAR(hero_on_b->position().x, 12.f, 0.05f);

  // A second hero under the commander on B only, while the owner's hero moves once.
  Entity* extra = b.world.Instantiate(path::kHero);
  ASSERT_NE(extra, nullptr);
  ASSERT_TRUE(extra->Get<Hero_Status>()->Setup(cmd_on_b, 0));
  extra->Get<Hero_Status>()->set_enabled(false);
  hero_a->set_position({-5, 3, 0});
  step(20);
  EXPECT_NEAR(hero_on_b->position().x, 12.f, 0.05f);  // two heroes here, one in the text: not applied
  b.world.Destroy(extra);
  step(40);
  EXPECT_NEAR(hero_on_b->position().x, -5.f, 0.05f);
  EXPECT_NEAR(hero_on_b->position().y, 3.f, 0.05f);
}

}  // namespace

// Heroes across two clients on the in-process relay: creation under the right commander, remote
// heroes placed by the owner's hero position text, death everywhere with the reward on every
// client; and the text's count mismatch on one client.
#include "commander/Hero_Status.h"
#include "commander/Player_Bot.h"
#include "commander/Player_Control.h"
#include "commander/hero_position_text.h"
#include "content/content.h"
#include "content/heroes.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "tests/commander/hero_room.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {
using herotest::HeroNetworkTest;
using herotest::one_sword_catalogue;
using herotest::Side;

TEST_F(HeroNetworkTest, RemoteHeroSitsUnderItsCommanderAndFollowsTheOwnersText) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  ASSERT_NE(cmd_a, nullptr);
  Entity* hero_a = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(hero_a, nullptr);
  step(6);
  EXPECT_DOUBLE_EQ(a.client.settings().send_rate, 10.0);
  EXPECT_DOUBLE_EQ(a.client.settings().stream_rate, 5.0);

  Entity* cmd_on_b = b.network.Find(id_of(cmd_a));
  Entity* hero_on_b = b.network.Find(id_of(hero_a));
  ASSERT_TRUE(cmd_on_b && hero_on_b);
  EXPECT_EQ(hero_on_b->parent(), cmd_on_b->Get<Player_Control>()->hero.get());
  EXPECT_EQ(hero_on_b->layer, Layers::Index(layer::kHero));
  EXPECT_EQ(hero_on_b->Get<Rigidbody>()->type(), Rigidbody::Type::kinematic);
  EXPECT_EQ(hero_a->layer, Layers::Index(layer::kHeroMe));

  // Only the text moves the heroes here: their own walking is switched off on both sides. x = 10.0
  // travels as '1' and the character U+0000.
  hero_a->Get<Hero_Status>()->set_enabled(false);
  hero_on_b->Get<Hero_Status>()->set_enabled(false);
  hero_a->set_position({10, -8.2f, 0});
  hero_a->set_rotation(99.9f);
  ASSERT_NE(cmd_a->Get<Player_Bot>()->HeroText().find('\0'), std::string::npos);
  step(40);
  EXPECT_NEAR(hero_on_b->position().x, 10.f, 0.05f);
  EXPECT_NEAR(hero_on_b->position().y, -8.2f, 0.05f);
  EXPECT_NEAR(hero_on_b->rotation(), 99.9f, 0.1f);
  EXPECT_EQ(cmd_on_b->Get<Player_Bot>()->floats.size(), 3u);
}

TEST_F(HeroNetworkTest, DeathRemovesTheHeroEverywhereAndPaysTheKillerOnEveryClient) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  Entity* cmd_b = create(b, path::kPlayer, {40, 40, 0});
  ASSERT_TRUE(cmd_a && cmd_b);
  step(4);
  Entity* hero_a = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(hero_a, nullptr);
  const net::NetId hero_id = id_of(hero_a);
  step(6);
  Ref<Entity> hero_on_b = b.network.Find(hero_id)->ref();
  ASSERT_TRUE(hero_on_b.alive());
  Player_Control* killer_on_a = a.network.Find(id_of(cmd_b))->Get<Player_Control>();
  Player_Control* killer_on_b = cmd_b->Get<Player_Control>();
  const float food_a = killer_on_a->food, food_b = killer_on_b->food;

  // The owner's copy decides: health exactly 0 kills, once.
  Hero_Status* h = hero_a->Get<Hero_Status>();
  h->TakeDamage(h->hero_hp, &killer_on_a->entity());
  h->TakeDamage(50, &killer_on_a->entity());
  EXPECT_TRUE(h->dead);
  step(6);
  EXPECT_FALSE(hero_on_b.alive());
  EXPECT_EQ(a.network.Find(hero_id), nullptr);
  for (Side* s : {&a, &b}) EXPECT_EQ(s->world.CountTags().count(tag::kHero), 0u);
  EXPECT_FLOAT_EQ(killer_on_a->food - food_a, 20.f);
  EXPECT_FLOAT_EQ(killer_on_b->food - food_b, 20.f);
  EXPECT_EQ(killer_on_a->player_score, 10);
  EXPECT_EQ(killer_on_b->player_score, 10);
}

TEST_F(HeroNetworkTest, HeroDatumNamingNoCommanderLeavesAnInertHeroAndTheMatchGoesOn) {
  join_both();
  LogCapture log;
  set_log_console(false);
  Entity* stray = create(a, path::kHero, {}, {net::Value(int32_t{9999}), net::Value(int32_t{0})});
  step(6);
  set_log_console(true);
  ASSERT_NE(stray, nullptr);
  EXPECT_TRUE(log.contains_error("names no entity"));
  Entity* on_b = b.network.Find(id_of(stray));
  ASSERT_NE(on_b, nullptr);
  EXPECT_EQ(on_b->Get<Hero_Status>()->player_ref.get(), nullptr);
  EXPECT_EQ(on_b->parent(), nullptr);
}

// Client B creates a hero naming A's commander. On A, on B and on a client that joins afterwards the
// hero stays switched off outside every ring, and A's real hero goes on following A's text (which
// it could not if the forged one had joined A's container: the counts would differ).
TEST_F(HeroNetworkTest, ForgedHeroUnderAnotherPlayersCommanderIsRefusedEverywhere) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  Entity* cmd_b = create(b, path::kPlayer, {30, 30, 0});
  ASSERT_TRUE(cmd_a && cmd_b);
  step(4);
  Entity* real = create(a, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(real, nullptr);
  LogCapture log;
  set_log_console(false);
  Entity* forged = create(b, path::kHero, {}, {net::Value(id_of(cmd_a)), net::Value(int32_t{0})});
  ASSERT_NE(forged, nullptr);
  const net::NetId forged_id = id_of(forged);
  step(6);

  Side c{relay, templates, scenes};
  const std::initializer_list<testsupport::RoomSide*> all{&a, &b, &c};
  ASSERT_TRUE(c.client.connect(region::kEu, "1.0"));
  testsupport::step_sides(relay, now, all, 0.05f, 4);
  ASSERT_TRUE(c.client.join_or_create("eu 3"));
  testsupport::step_sides(relay, now, all, 0.05f, 6);
  ASSERT_TRUE(c.client.in_room());
  EXPECT_TRUE(log.contains_error("hero " + std::to_string(forged_id) + " from player"));

  // A's real hero walks somewhere only the text tells the other clients about (their own walking
  // switched off).
  for (Side* s : {&a, &b, &c}) s->network.Find(id_of(real))->Get<Hero_Status>()->set_enabled(false);
  real->set_position({12, -7, 0});
  testsupport::step_sides(relay, now, all, 0.05f, 40);
  set_log_console(true);

  for (Side* s : {&a, &b, &c}) {
    SCOPED_TRACE(s == &a ? "A" : s == &b ? "B" : "late joiner");
    Entity* commander_a = s->network.Find(id_of(cmd_a));
    Entity* commander_b = s->network.Find(id_of(cmd_b));
    Entity* f = s->network.Find(forged_id);
    ASSERT_TRUE(commander_a && commander_b && f);
    const Player_Control* pa = commander_a->Get<Player_Control>();
    EXPECT_EQ(pa->hero->child_count(), 1);
    EXPECT_EQ(commander_b->Get<Player_Control>()->hero->child_count(), 0);
    EXPECT_EQ(pa->hero->child(0), s->network.Find(id_of(real)));
    EXPECT_EQ(f->parent(), nullptr);
    EXPECT_FALSE(f->active_self());
    EXPECT_EQ(f->Get<Hero_Status>()->player_ref.get(), nullptr);
    EXPECT_EQ(f->position(), (Vec3{}));
    if (s != &a) {
      const Entity* r = pa->hero->child(0);
      EXPECT_NEAR(r->position().x, 12.f, 0.05f);
      EXPECT_NEAR(r->position().y, -7.f, 0.05f);
    }
  }
}

// A reward counts only against a death the client saw: the sender decided for the entity that
// went, it was the other side's, it pays that amount, and it pays once. B, hostile, asks for
// rewards on its own commander; every copy refuses each, the sender's own too, and names it.
TEST_F(HeroNetworkTest, RewardsCountOnlyAgainstADeathTheClientSawAndEachDeathPaysOnce) {
  join_both();
  Entity* cmd_a = create(a, path::kPlayer, {0, 0, 0});
  Entity* cmd_b = create(b, path::kPlayer, {40, 40, 0});
  ASSERT_TRUE(cmd_a && cmd_b);
  step(4);
  const auto hero_of = [&](Side& s, Entity* cmd) {
    return id_of(create(s, path::kHero, {}, {net::Value(id_of(cmd)), net::Value(int32_t{0})}));
  };
  const net::NetId alive_a = hero_of(a, cmd_a), gone_a = hero_of(a, cmd_a), gone_b = hero_of(b, cmd_b);
  step(6);
  // A's hero goes on A's client (A decides for it), B's own hero on B's.
  ASSERT_TRUE(a.network.Destroy(a.network.Find(gone_a)));
  ASSERT_TRUE(b.network.Destroy(b.network.Find(gone_b)));
  step(6);

  struct Case {
    const char* what;
    int32_t gold, score;
    net::NetId dead;
    const char* why;
  };
  const Case cases[] = {
      {"a reward no death pays", 2000000, 2000000, gone_a, "no death pays this reward"},
      {"a hero that lives", 10, 10, alive_a, "saw no death"},
      {"an id nothing ever had", 10, 10, 987654, "saw no death"},
      {"a death another client decided", 10, 10, gone_a, "did not decide"},
      {"the sender's own hero", 10, 10, gone_b, "was the killer's own"},
      {"a hero's death at a commander's price", 1000, 1000, gone_b, "pays 10"},
  };
  Player_Control* on_a = a.network.Find(id_of(cmd_b))->Get<Player_Control>();
  Player_Control* on_b = cmd_b->Get<Player_Control>();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LogCapture log;
    set_log_console(false);
    ASSERT_TRUE(b.client.send(id_of(cmd_b), msg::kAddSocreKill.name, net::Target::All,
                              {net::Value(k.gold), net::Value(k.score), net::Value(int32_t{k.dead})}));
    step(6);
    set_log_console(true);
    for (const Player_Control* pc : {on_a, on_b}) {
      EXPECT_EQ(pc->player_score, 0);
      EXPECT_EQ(pc->kills, 0);
    }
    size_t lines = 0;
    for (const auto& l : log.lines())
      lines += l.text.find("AddSocreKill(" + std::to_string(k.gold)) != std::string::npos &&
               l.text.find(k.why) != std::string::npos;
    EXPECT_EQ(lines, 2u) << "once on each client";
    step(30);  // past the refusals' one line a second
  }

  // A, which decides its hero's end, pays B for it: once on every client, and never again.
  const net::NetId killed = hero_of(a, cmd_a);
  step(6);
  ASSERT_TRUE(a.network.Destroy(a.network.Find(killed)));
  Player_Control* b_on_a = on_a;
  b_on_a->SendAddSocreKill(10, 10, killed);
  step(6);
  EXPECT_EQ(on_a->player_score, 10);
  EXPECT_EQ(on_b->player_score, 10);
  LogCapture log;
  set_log_console(false);
  b_on_a->SendAddSocreKill(10, 10, killed);
  step(6);
  set_log_console(true);
  EXPECT_EQ(on_a->player_score, 10);
  EXPECT_EQ(on_b->player_score, 10);
  EXPECT_TRUE(log.contains_error("is paid already"));
}

// The reader's side of the text on one client: the numbers must come to three per hero present.
TEST(HeroTextRead, CountMismatchAppliesNothingUntilTheHeroesAgree) {
  Templates templates;
  Scenes scenes;
  RegisterCommanderTemplates(templates, Player_Values{});
  RegisterHeroTemplates(templates);
  World w(templates, scenes);
  Match_Context::Of(w).catalogue = one_sword_catalogue();
  Entity* cmd = w.Instantiate(path::kPlayer);
  auto* pc = cmd->Get<Player_Control>();
  for (int i = 0; i < 3; ++i) w.Instantiate(path::kHero)->Get<Hero_Status>()->Setup(cmd, 0);
  w.Frame(0);
  auto* bot = cmd->Get<Player_Bot>();
  ASSERT_NE(bot, nullptr);
  EXPECT_EQ(bot->hero.get(), pc->hero.get());

  set_log_console(false);
  const std::vector<Vec3> four{{45.7f, -8.2f, 99.9f}, {3.5f, 123.4f, 0}, {-0.3f, 1, 2}, {5, 6, 7}};
  bot->ReadText(hero_text::Encode(four));
  EXPECT_EQ(bot->floats.size(), 12u);
  EXPECT_TRUE(bot->new_pos.empty());
  bot->ReadText(hero_text::Encode({four.begin(), four.begin() + 3}));
  ASSERT_EQ(bot->new_pos.size(), 3u);
  EXPECT_FLOAT_EQ(bot->new_pos[1].y, 123.4f);
  bot->ReadText("");  // no heroes in the text, three here
  EXPECT_TRUE(bot->new_pos.empty());
  {
    LogCapture log;
    bot->ReadText(hero_text::Encode(four));  // a count that differs for a moment: routine, no error
    EXPECT_FALSE(log.contains_error("does not decode"));
    bot->ReadText("4F-_9pgarbage4F");  // damage: dropped with a log line
    EXPECT_TRUE(bot->new_pos.empty());
    EXPECT_TRUE(log.contains_error("does not decode"));
  }
  set_log_console(true);
}

}  // namespace

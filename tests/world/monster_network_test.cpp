// Monsters across clients on the in-process relay: a room monster made by the master client moves
// to the player whose hero touches it or whose projectile hits it (the master hands it over), that
// client decides its damage and death,
// the kind unlocks there only while the reward reaches the killer's commander everywhere, and a
// late joiner sees it with its current hit points.
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "content/content.h"
#include "content/heroes.h"
#include "content/monster.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "tests/support/local_room.h"
#include "tests/support/match_room.h"
#include "world/Moster_Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace plat;

namespace {

constexpr int kSword = 0, kGun = 1;

struct Side : testsupport::RoomSide {
  Side(net::LocalRelay& relay, Templates& t, Scenes& s) : RoomSide(relay, t, s) {
    world.Create("Main Camera")->Add<Camera>()->main = true;
    world.Create("MapMon")->tag = tag::kMapMon;
  }
  net::PlayerNumber me() const { return client.local_player() ? client.local_player()->number : 0; }
};

// A sword hero (kind 0) and a gun hero (kind 1).
std::unique_ptr<Scr_GameData> sword_and_gun() {
  auto data = std::make_unique<Scr_GameData>();
  data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}};
  hero_data sword;
  sword.hero_hp = 100;
  sword.hero_atk = 30;
  hero_data gun = sword;
  gun.hero_type = Scr_Type::heroType::gun;
  data->herogame_data = {sword, gun};
  return data;
}

struct MonsterNetworkTest : ::testing::Test {
  MonsterNetworkTest() {
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
    RegisterMonsterTemplates(templates);
    // Which client's recruit panel each unlock reached: the network of the world it ran in.
    templates.AddContextWiring([this](WorldContext& context) {
      auto& m = static_cast<Match_Context&>(context);
      m.links.addHero = [this, &m](int idd) {
        Network* in = nullptr;
        for (Side* s : {&a, &b, &c})
          if (&Match_Context::Of(s->world) == &m) in = &s->network;
        unlocks.emplace_back(in, idd);
      };
    });
  }
  std::vector<testsupport::RoomSide*> sides() {
    std::vector<testsupport::RoomSide*> v{&a, &b};
    if (c_in) v.push_back(&c);
    return v;
  }
  void step(int n = 1) { testsupport::step_sides(relay, now, sides(), 0.02f, n); }
  void join(Side& s) {
    ASSERT_TRUE(s.client.connect(region::kEu, "1.0"));
    step(4);
    ASSERT_TRUE(s.client.join_or_create("eu 3"));
    step(4);
    ASSERT_TRUE(s.client.in_room());
  }
  // A and B in the room, A the master; B's commander far from the monster A makes at (10, 0).
  void start(int kind, int level) {
    join(a);
    join(b);
    ASSERT_TRUE(a.client.is_master());
    Entity* m = a.network.Instantiate(path::kMonster, {10, 0, 0}, 0,
                                      {net::Value(int32_t{kind}), net::Value(int32_t{level})}, true);
    ASSERT_NE(m, nullptr);
    monster_id = m->Get<NetworkObject>()->id;
    Entity* cmd = b.network.Instantiate(path::kPlayer, {-30, 0, 0}, 0, {});
    ASSERT_NE(cmd, nullptr);
    commander_id = cmd->Get<NetworkObject>()->id;
    step(10);
    ASSERT_NE(b.network.Find(monster_id), nullptr);
    ASSERT_NE(a.network.Find(commander_id), nullptr);
  }
  Moster_Status* monster_on(Side& s) {
    Entity* e = s.network.Find(monster_id);
    return e ? e->Get<Moster_Status>() : nullptr;
  }
  Player_Control* commander_on(Side& s) { return s.network.Find(commander_id)->Get<Player_Control>(); }
  net::PlayerNumber owner_on(Side& s) { return s.network.Find(monster_id)->Get<NetworkObject>()->owner(); }
  // B's local projectile of `atk`, standing on the monster.
  // B's shot lands on the monster: every client flies its own copy of the projectile, as SAMM has
  // each make one.
  void shoot_from_b(float atk) {
    for (Side* s : {&a, &b, &c}) {
      if (s == &c && !c_in) continue;
      Entity* e = s->world.Create("Amm");
      e->tag = tag::kAmm;
      e->set_position(s->network.Find(monster_id)->position());
      e->Add<Rigidbody>(Rigidbody::Type::dynamic);
      Collider::Circle(*e, 0.2f, true);
      auto* amm = e->Add<ScrAmm>();
      amm->atk = atk;
      amm->player_ref = s->network.Find(commander_id)->ref();
    }
  }

  Templates templates;
  Scenes scenes;
  testsupport::MatchEnvironment env{templates, sword_and_gun()};
  net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":["mon01"]}})", nullptr)};
  net::TimePoint now = net::Clock::now();
  Side a{relay, templates, scenes}, b{relay, templates, scenes}, c{relay, templates, scenes};
  bool c_in = false;
  net::NetId monster_id = net::kNoId, commander_id = net::kNoId;
  std::vector<std::pair<Network*, int>> unlocks;
};

TEST_F(MonsterNetworkTest, AHerosTouchMovesTheMonsterToItsPlayerWhoThenDecidesItsDamage) {
  start(kSword, 30);
  ASSERT_EQ(owner_on(a), net::kRoom);
  // B's sword hero, held still on B's side, touching the monster there.
  Entity* hero = b.network.Instantiate(path::kHero, {}, 0, {net::Value(commander_id), net::Value(int32_t{kSword})});
  ASSERT_NE(hero, nullptr);
  step(2);
  hero->Get<Hero_Status>()->set_enabled(false);
  hero->set_position({11.3f, 0, 0});
  step(1);
  EXPECT_EQ(owner_on(b), net::kRoom) << "the toucher took the monster by itself";
  EXPECT_FALSE(monster_on(b)->IsMine());
  step(30);
  for (Side* s : {&a, &b}) EXPECT_EQ(owner_on(*s), b.me());
  EXPECT_FALSE(monster_on(a)->IsMine());
  // B's copy decides and streams: A shows B's hit points, and follows where B's copy chased to.
  const Moster_Status* mb = monster_on(b);
  EXPECT_LT(mb->hp, mb->hpmax);
  EXPECT_EQ(mb->player_lock.get(), hero);
  step(15);
  EXPECT_NEAR(monster_on(a)->hp, monster_on(b)->hp, 30 * 0.2f + 1e-3f);  // within one stream period
  EXPECT_LT(monster_on(a)->hp, monster_on(a)->hpmax);
  EXPECT_FLOAT_EQ(monster_on(a)->slider_hp->value, monster_on(a)->hp);
}

TEST_F(MonsterNetworkTest, ACommandersTouchLocksTheMonsterWithoutMovingIt) {
  start(kSword, 30);
  b.network.Find(commander_id)->set_position({11.5f, 0, 0});
  step(10);
  EXPECT_EQ(owner_on(a), net::kRoom);
  EXPECT_EQ(owner_on(b), net::kRoom);
  EXPECT_TRUE(monster_on(a)->IsMine());
  EXPECT_EQ(monster_on(b)->player_lock.get(), b.network.Find(commander_id));
  EXPECT_TRUE(monster_on(b)->move_bool);
}

TEST_F(MonsterNetworkTest, ACopyThatDoesNotOwnTheMonsterNeverMovesItItself) {
  start(kSword, 30);
  // B's copy locked onto B's commander, as a touch seen only there would leave it; A's is idle.
  Moster_Status* mb = monster_on(b);
  mb->player_lock = b.network.Find(commander_id)->ref();
  mb->move_bool = true;
  step(30);
  EXPECT_NEAR(mb->entity().position().x, 10.f, 1e-3f);  // where the owner's copy stands
  EXPECT_NEAR(monster_on(a)->entity().position().x, 10.f, 1e-3f);
}

// The projectile lands on both copies. The master, which decides for the monster, hands it to the
// shooter's player without counting the hit; B's client holds its hit until the hand-over arrives
// and counts it then: once, on one client.
TEST_F(MonsterNetworkTest, AProjectilesHitMovesTheMonsterToTheShooterAndCountsOnceOnTheShootersClient) {
  start(kGun, 30);
  shoot_from_b(30);
  step(1);
  EXPECT_EQ(monster_on(b)->player_lock.get(), b.network.Find(commander_id));
  EXPECT_FLOAT_EQ(monster_on(a)->hp, 100.f) << "the master counted another player's hit";
  step(20);
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(owner_on(*s), b.me());
    EXPECT_FLOAT_EQ(monster_on(*s)->hp, 70.f);
  }
}

TEST_F(MonsterNetworkTest, TheKillUnlocksTheKindOnlyOnTheKillersClientAndPaysTheKillerEverywhere) {
  const int level = 450;
  start(kGun, level);
  const float food_a = commander_on(a)->food, food_b = commander_on(b)->food;
  const int score_a = commander_on(a)->player_score;
  shoot_from_b(1000);
  step(20);
  EXPECT_EQ(a.network.Find(monster_id), nullptr);
  EXPECT_EQ(b.network.Find(monster_id), nullptr);
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].first, &b.network);
  EXPECT_EQ(unlocks[0].second, kGun);
  const float gain = 2.f * (level + 10);
  EXPECT_FLOAT_EQ(commander_on(b)->food - food_b, gain);
  EXPECT_FLOAT_EQ(commander_on(a)->food - food_a, gain);
  EXPECT_EQ(commander_on(a)->player_score - score_a, level + 10);
}

TEST_F(MonsterNetworkTest, ALateJoinerSeesTheMonsterWithItsKindLevelAndCurrentHp) {
  start(kSword, 450);  // 100 + 100 × 1 hit points
  shoot_from_b(30);
  step(20);
  ASSERT_FLOAT_EQ(monster_on(a)->hp, 170.f);
  c_in = true;
  join(c);
  step(20);
  const Moster_Status* m = monster_on(c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->idd, kSword);
  EXPECT_EQ(m->lv, 450);
  EXPECT_EQ(m->text_name->text, "LV450");
  EXPECT_FLOAT_EQ(m->hpmax, 200.f);
  EXPECT_FLOAT_EQ(m->hp, 170.f);
  EXPECT_FLOAT_EQ(m->slider_hp->value, 170.f);
  EXPECT_EQ(owner_on(c), b.me());
  // It follows the owner's copy, which chases B's commander at 5 units per second: within the
  // distance of two stream periods.
  EXPECT_NEAR(m->entity().position().x, b.network.Find(monster_id)->position().x, 2.f);
  EXPECT_LT(m->entity().position().x, 9.f);
}

// Between its chases a monster stands still with its hit points as they were, so its whole stream
// (hp, placement, flag) repeats: its controller sends it only when it changes, and in the client
// library's full resend, which sets right a copy that drifted.
TEST_F(MonsterNetworkTest, AMonsterThatStandsStillIsStreamedOnlyWhenItChangesAndInItsResend) {
  a.client.set_stream_resend(4);  // the resend 2 to 4 s after the first send
  start(kSword, 30);
  Moster_Status* on_b = monster_on(b);
  ASSERT_NE(on_b, nullptr);
  const float hp = monster_on(a)->hp;
  on_b->hp = 1;  // a mark that only an update overwrites
  step(75);      // 1.5 s: seven stream periods, before any resend
  EXPECT_FLOAT_EQ(on_b->hp, 1.f) << "an unchanged monster was streamed again";
  step(150);  // 3 s more: past the resend
  EXPECT_FLOAT_EQ(on_b->hp, hp);

  monster_on(a)->hp = hp - 5;
  step(15);
  EXPECT_FLOAT_EQ(on_b->hp, hp - 5);
  EXPECT_FLOAT_EQ(on_b->slider_hp->value, hp - 5);
}

}  // namespace

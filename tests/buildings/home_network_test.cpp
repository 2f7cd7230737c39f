// Buildings across two clients on the in-process relay: how each client sees the other's
// buildings, the take-over by a touching hero (damage and stream from the new owner, income still
// to the builder), a taken-over tower still shooting as its builder's, a tower's shot and a trap's
// burn landing on the other client's heroes, instantiation data that names no commander, and a Del
// for a building a client no longer has.
#include "model/contract.h"
#include "tests/buildings/room_fixture.h"

#include "commander/take_over.h"

#include "buildings/ScrTowerGun.h"
#include "buildings/ScrTrap.h"
#include "commander/ScrAmm.h"
#include "platform/log.h"

using namespace plat;
using testsupport::HomeNetworkTest;
using testsupport::Side;

namespace {

TEST_F(HomeNetworkTest, EachClientSeesTheOthersBuildingAsHomeOtherAndItsOwnAsHome) {
  join_both();
  auto [ca, cb] = commanders();
  Entity* mine_a = build(*a, ca, home_kind::kWood, {20, 0, 0});
  Entity* mine_b = build(*b, cb, home_kind::kTower, {-40, -30, 0});
  step(20);
  struct View {
    Side* side;
    Entity* own;
    Entity* others;
  };
  for (const View& v : {View{a.get(), mine_a, mine_b}, View{b.get(), mine_b, mine_a}}) {
    SCOPED_TRACE(v.side == a.get() ? "on A" : "on B");
    Entity* own = v.side->network.Find(id_of(v.own));
    Entity* theirs = v.side->network.Find(id_of(v.others));
    ASSERT_TRUE(own && theirs);
    EXPECT_NE(own->tag, tag::kHomeOther);
    EXPECT_EQ(own->layer, Layers::Index(layer::kHome));
    EXPECT_EQ(theirs->tag, tag::kHomeOther);
    EXPECT_EQ(theirs->layer, Layers::Index(layer::kATK));
    EXPECT_EQ(theirs->parent(), v.side->world.FindWithTag(tag::kMap));
    EXPECT_EQ(v.side->world.CountTags()[tag::kHomeOther], 1);
  }
  EXPECT_EQ(b->network.Find(id_of(mine_a))->Get<Home_Status>()->text_name->text, "ann");
  EXPECT_EQ(a->network.Find(id_of(mine_b))->Get<Home_Status>()->text_name->text, "bob");
  // The tower shoots only once created, and only on its owner's client.
  EXPECT_TRUE(mine_b->Get<ScrTowerGun>()->IsInvoking("Shooting"));
  EXPECT_FALSE(a->network.Find(id_of(mine_b))->Get<ScrTowerGun>()->IsInvoking("Shooting"));
}

// A player who joins after a building was damaged reads its hp from the stream before the copy
// starts: its bar shows the damage against the template's full health, not a full bar.
TEST_F(HomeNetworkTest, LateJoinerSeesADamagedBuildingsBarPartlyFull) {
  join_both();
  auto [ca, cb] = commanders();
  Entity* tower = build(*a, ca, home_kind::kTower, {20, 0, 0});
  Home_Status* h = tower->Get<Home_Status>();
  const float full = h->hp;
  ASSERT_GT(full, 0);
  h->hp = 0.25f * full;
  step(10);
  join_third();
  Entity* seen = c->network.Find(id_of(tower));
  ASSERT_NE(seen, nullptr);
  const Home_Status* hc = seen->Get<Home_Status>();
  EXPECT_FLOAT_EQ(hc->hp, 0.25f * full);
  EXPECT_NEAR(hc->slider_hp->normalized(), 0.25f, 1e-3f) << "the late joiner's bar";
  EXPECT_FLOAT_EQ(hc->slider_hp->max_value, full);
}

TEST_F(HomeNetworkTest, TouchingHeroPassesTheBuildingToItsPlayerWhileIncomeStillPaysTheBuilder) {
  join_both();
  auto [ca, cb] = commanders();
  Entity* gold = build(*a, ca, home_kind::kGold, {20, 0, 0});
  const net::NetId id = id_of(gold);
  Entity* gold_on_b = b->network.Find(id);
  ASSERT_NE(gold_on_b, nullptr);
  Player_Control* pa = ca->Get<Player_Control>();
  Player_Control* pb = cb->Get<Player_Control>();
  Entity* hero = b_hero(cb, {21.5f, 0, 0});
  // B asks, A checks the touch on its copy (once B's hero has arrived there) and hands it over.
  step(40);
  EXPECT_TRUE(gold_on_b->Get<NetworkObject>()->is_mine());
  EXPECT_FALSE(gold->Get<NetworkObject>()->is_mine());

  // B's client applies the damage now, and A reads it from B's stream.
  Home_Status* on_b = gold_on_b->Get<Home_Status>();
  hero->set_position({60, 0, 0});  // off again
  step(2);
  const float before = on_b->hp;
  Entity* amm = b->world.Instantiate("Amm/TowerBolt", {20, 0, 0}, 0);
  amm->Get<ScrAmm>()->atk = 40;
  amm->Get<ScrAmm>()->player_ref = cb->ref();
  step(20);
  EXPECT_LT(on_b->hp, before - 39);
  EXPECT_FLOAT_EQ(gold->Get<Home_Status>()->hp, on_b->hp);

  // Income: A's client pays A's commander, B's client pays nobody.
  const float ga = pa->gold, gb = pb->gold;
  step(200);  // 4 s: one tick
  EXPECT_FLOAT_EQ(pa->gold - ga, 30);
  EXPECT_FLOAT_EQ(pb->gold - gb, 0);
}

// A hero that walks into the building: B's client, which alone sees the touch, asks; A's client,
// which owns the building, checks its copy of the hero and hands it over. In this room (no time on
// the wire, the game's send rate of 10 a second) that is a matter of the two clients' next sends.
TEST_F(HomeNetworkTest, AWalkingHerosTouchHandsTheBuildingOverWithinTwoSendsOfEachClient) {
  join_both();
  auto [ca, cb] = commanders();
  constexpr float kAt = 120;  // far from A's camera: A's copies of B's heroes sleep
  Entity* gold = build(*a, ca, home_kind::kGold, {kAt, 0, 0});
  Entity* on_b = b->network.Find(id_of(gold));
  ASSERT_NE(on_b, nullptr);
  cb->set_position({kAt + 30, 10, 0});
  // B's camera follows its commander, as in a match; A's stays at the origin.
  Entity* cam_b = &Camera::Main(b->world)->entity();
  cam_b->set_position({kAt + 30, 10, cam_b->position().z});
  Entity* hero = b_hero(cb, {kAt + 20, 0, 0});
  step(20);
  Entity* box_on_a = a->network.Find(id_of(cb))->Get<Player_Control>()->hero.get();
  ASSERT_NE(box_on_a, nullptr);
  EXPECT_FALSE(box_on_a->active_self()) << "B's heroes should sleep on A, far from its camera";
  // Walk at the heroes' speed until B owns the building; note when the touch began.
  int touched_at = -1, frames = 0;
  const float per_frame = Hero_Status::kMoveSpeed * World::kFixedStep;
  const float touching = Take_Over::Reach(*on_b, *hero) - Take_Over::kReachSlack;  // centres apart
  for (; frames < 500 && !on_b->Get<NetworkObject>()->is_mine(); ++frames) {
    const float x = hero->position().x;
    if (x - per_frame > kAt + 0.5f) hero->set_position(hero->position() + Vec3{-per_frame, 0, 0});
    if (touched_at < 0 && hero->position().x <= kAt + touching) touched_at = frames;
    step(1);
  }
  ASSERT_TRUE(on_b->Get<NetworkObject>()->is_mine()) << "never handed over";
  ASSERT_GE(touched_at, 0);
  const float seconds = static_cast<float>(frames - touched_at) * World::kFixedStep;
  EXPECT_LE(seconds, 4 / b->client.settings().send_rate) << "handed over " << seconds << " s after the touch began";
  EXPECT_EQ(a->network.Find(id_of(gold))->Get<NetworkObject>()->owner(), number(*b));
  RecordProperty("take_over_seconds", std::to_string(seconds));
}

TEST_F(HomeNetworkTest, TakenOverTowerKeepsShootingFromTheBuildersClientAsTheBuilders) {
  join_both();
  auto [ca, cb] = commanders();
  Entity* tower = build(*a, ca, home_kind::kTower, {-20, -20, 0});
  const net::NetId id = id_of(tower);
  b_hero(cb, {-20, -18.5f, 0});
  step(200);  // taken over at once; the first shot at 3 s
  EXPECT_TRUE(b->network.Find(id)->Get<NetworkObject>()->is_mine());
  Entity* ca_on_b = b->network.Find(id_of(ca));
  int shots_on_b = 0;
  for (const auto& e : b->world.entities())
    if (const auto* s = e->Get<ScrAmm>(); s && !e->destroying()) {
      ++shots_on_b;
      EXPECT_EQ(s->player_ref.get(), ca_on_b);
    }
  EXPECT_GT(shots_on_b, 0);
  EXPECT_FALSE(b->network.Find(id)->Get<ScrTowerGun>()->IsInvoking("Shooting"));
}

TEST_F(HomeNetworkTest, DataNamingNoCommanderGivesABuildingThatStandsTakesDamageAndCanBeDestroyed) {
  join_both();
  commanders();
  LogCapture log;
  set_log_console(false);
  const net::ValueList cases[] = {
      {net::Value(std::int32_t{9999})},
      {net::Value(std::string("bob"))},
      {net::Value(std::int32_t{1}), net::Value(std::int32_t{2})},
      {},
  };
  float x = 30;
  for (const net::ValueList& data : cases) {
    SCOPED_TRACE(::testing::Message() << data.size() << " values");
    Entity* e = create(*a, "Home/Ston", {x, 30, 0}, data);
    x += 10;
    step(20);
    ASSERT_NE(e, nullptr);
    const net::NetId id = id_of(e);
    for (Side* s : {a.get(), b.get()}) {
      Entity* copy = s->network.Find(id);
      ASSERT_NE(copy, nullptr);
      Home_Status* h = copy->Get<Home_Status>();
      EXPECT_EQ(h->player_ref.get(), nullptr);
      EXPECT_EQ(h->text_name->text, "");
      EXPECT_TRUE(copy->active_self());
    }
    Home_Status* h = e->Get<Home_Status>();
    h->TakeDamage(10);
    step(20);
    EXPECT_FLOAT_EQ(b->network.Find(id)->Get<Home_Status>()->hp, h->hp);
    h->TakeDamage(h->hp + 1);
    step(20);
    EXPECT_EQ(a->network.Find(id), nullptr);
    EXPECT_EQ(b->network.Find(id), nullptr);
  }
  set_log_console(true);
  EXPECT_TRUE(log.contains_error("names no commander"));
}

// A's tower aims at B's hero on A's client; the SAMM message reaches B's client, whose own
// projectile hits B's hero there and takes its hit points down (B's client decides for its hero).
TEST_F(HomeNetworkTest, TowerShotReachesTheOtherClientAndItsProjectileHurtsThatClientsHero) {
  join_both();
  auto [ca, cb] = commanders();
  // B's hero, walking on B's client: it settles on its ring slot by B's commander.
  Entity* hero = create(*b, path::kHero, {}, {net::Value(id_of(cb)), net::Value(std::int32_t{0})});
  step(100);
  Hero_Status* h = hero->Get<Hero_Status>();
  ASSERT_NE(h, nullptr);
  const float hp0 = h->hero_hp;
  const Vec3 near_b = hero->position() + Vec3{0, 12, 0};  // in range, far from any touch
  Entity* tower = build(*a, ca, home_kind::kTower, near_b);
  Entity* ca_on_b = b->network.Find(id_of(ca));
  ASSERT_NE(ca_on_b, nullptr);
  int shots_on_b = 0;
  for (int i = 0; i < 250 && h->hero_hp >= hp0; ++i) {  // up to 5 s: the first shot comes at 3 s
    step();
    for (const auto& e : b->world.entities())
      if (const auto* s = e->Get<ScrAmm>(); s && !e->destroying() && s->player_ref.get() == ca_on_b) ++shots_on_b;
  }
  EXPECT_GT(shots_on_b, 0) << "no projectile of A's flew on B's client";
  EXPECT_LT(h->hero_hp, hp0);
  EXPECT_NEAR(h->hero_hp, hp0 - tower->Get<ScrTowerGun>()->atk, 0.5f) << "one projectile, one hit";
  const float hit = h->hero_hp;
  step(25);  // A reads B's hero from B's stream (the tower goes on shooting meanwhile)
  EXPECT_LE(a->network.Find(id_of(hero))->Get<Hero_Status>()->hero_hp, hit);
}

// A's trap under B's hero: B's client burns its own hero while the trap stands under it, and A sees
// the hit points fall through B's stream.
TEST_F(HomeNetworkTest, TrapUnderTheOtherPlayersHeroBurnsItOnThatClient) {
  join_both();
  auto [ca, cb] = commanders();
  Entity* hero = b_hero(cb, {-30, -25, 0});
  step(20);
  const net::NetId hero_id = id_of(hero);
  Hero_Status* h = hero->Get<Hero_Status>();
  ASSERT_NE(h, nullptr);
  const float hp0 = h->hero_hp;  // a hero of 100 hit points lasts a second on the trap
  const net::NetId trap = id_of(
      create(*a, std::string(Template_Values::home_prefix) + "Trap", hero->position(), {net::Value(id_of(ca))}));
  step(5);  // the trap reaches B's client and the contact begins
  ASSERT_NE(b->network.Find(trap), nullptr);
  const float before = h->hero_hp;
  EXPECT_LT(before, hp0);
  step(25);
  EXPECT_NEAR(before - h->hero_hp, ScrTrap::kBurn * 25 * World::kFixedStep, 2 * ScrTrap::kBurn * World::kFixedStep)
      << "half a second on the trap";
  const float burnt = h->hero_hp;
  step(10);
  Entity* on_a = a->network.Find(hero_id);
  ASSERT_NE(on_a, nullptr);
  EXPECT_LE(on_a->Get<Hero_Status>()->hero_hp, burnt) << "A reads the burn from B's stream";
}

// A Del for a building whose copy this client no longer has (gone on this client alone): the
// message is dropped there, the owner's copy goes, and the client stays in the room.
TEST_F(HomeNetworkTest, DelForABuildingThisClientNoLongerHasIsDropped) {
  join_both();
  auto [ca, cb] = commanders();
  const net::NetId id = id_of(build(*a, ca, home_kind::kHome, {40, 40, 0}));
  ASSERT_NE(b->network.Find(id), nullptr);
  b->world.Destroy(b->network.Find(id));
  step(1);
  ASSERT_EQ(b->network.Find(id), nullptr);
  ASSERT_TRUE(a->network.Find(id)->Get<Home_Status>()->SendRpc(msg::kDel.name, net::Target::AllViaServer, {}));
  step(10);
  EXPECT_EQ(a->network.Find(id), nullptr);
  EXPECT_EQ(b->network.Find(id), nullptr);
  EXPECT_EQ(b->world.CountTags()[tag::kHomeOther], 0);
  EXPECT_TRUE(b->client.in_room());
  EXPECT_TRUE(a->client.in_room());
  (void)cb;
}

}  // namespace

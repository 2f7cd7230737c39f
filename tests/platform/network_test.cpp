// Networked entities across two clients on the in-process relay: creation step with its data,
// messages by name, stream blocks in order, bad input dropped (and logged without flooding),
// networked destroy, and a destroy the relay refused undone.
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/net/local_relay.h"
#include "platform/network.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {
class Unit : public NetBehaviour {
 public:
  float hp = 100;
  int kind = -1, hits = 0;
  Unit() {
    Rpc("Hit", {net::Value::Kind::Int}, [this](const net::ValueList& a) {
      hits += 1;
      hp -= static_cast<float>(a[0].as_int());
    });
  }
  void OnNetworkCreate(const net::ValueList& data) override {
    if (!data.empty()) kind = data[0].as_int();
  }
  bool Streams() const override { return true; }
  void OnWriteStream(net::ValueList& out) override { out.emplace_back(hp); }
  bool OnReadStream(const net::ValueList& v, size_t& at) override {
    if (at >= v.size() || v[at].kind() != net::Value::Kind::Float) return false;
    hp = v[at++].as_float();
    return true;
  }
};

using Side = testsupport::RoomSide;

struct NetworkTest : ::testing::Test {
  NetworkTest() {
    templates.Register("Unit", [](Entity& root) {
      root.tag = "Hero";
      root.Add<Unit>();
    });
    templates.Register("Mover", [](Entity& root) {
      root.Add<Animator>();
      root.Add<NetTransform>();
    });
  }
  void step(int n = 1) { testsupport::step_sides(relay, now, std::initializer_list<Side*>{&a, &b}, 0.05f, n); }
  void join_both() {
    for (Side* s : {&a, &b}) ASSERT_TRUE(s->client.connect("eu", "1.0"));
    step(4);
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(s->client.in_lobby());
      ASSERT_TRUE(s->client.join_or_create("eu 3"));
      step(4);
      ASSERT_TRUE(s->client.in_room());
    }
  }
  // Both join, a makes a "Unit" and both have it after a few frames; a's copy, and its id.
  Entity* shared_unit(net::NetId& id) {
    join_both();
    Entity* mine = a.network.Instantiate("Unit", {}, 0, {});
    if (!mine) return nullptr;
    id = mine->Get<NetworkObject>()->id;
    step(4);
    return mine;
  }
  Unit* unit_on(Side& s, net::NetId id) {
    Entity* e = s.network.Find(id);
    return e ? e->Get<Unit>() : nullptr;
  }

  Templates templates;
  Scenes scenes;
  net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":["Unit"]}})", nullptr)};
  net::TimePoint now = net::Clock::now();
  Side a{relay, templates, scenes}, b{relay, templates, scenes};
};
}  // namespace

// Each client's world reaches its own network, and a world whose network has ended reaches none.
TEST_F(NetworkTest, EachWorldReachesTheNetworkMadeForItUntilThatNetworkEnds) {
  EXPECT_EQ(a.world.network(), &a.network);
  EXPECT_EQ(b.world.network(), &b.network);
  World alone{templates, scenes};
  EXPECT_EQ(alone.network(), nullptr);
  {
    net::Client client(relay.transports(), testsupport::in_process_regions());
    Network first(alone, client);
    Network second(alone, client);  // a second one does not take the world from the first
    EXPECT_EQ(alone.network(), &first);
  }
  EXPECT_EQ(alone.network(), nullptr);
}

TEST_F(NetworkTest, CopiesMessagesStreamsAndDestroyReachTheOtherClient) {
  join_both();
  Entity* mine = a.network.Instantiate("Unit", {3, 4, 0}, 0, {net::Value(int32_t{7})});
  ASSERT_NE(mine, nullptr);  // the creator's copy exists at once, creation step run
  EXPECT_EQ(mine->name, "Unit(Clone)");
  EXPECT_EQ(mine->Get<Unit>()->kind, 7);
  const net::NetId id = mine->Get<NetworkObject>()->id;
  EXPECT_TRUE(mine->Get<NetworkObject>()->is_mine());
  step(4);

  Unit* theirs = unit_on(b, id);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->kind, 7);
  EXPECT_FALSE(theirs->IsMine());
  EXPECT_NEAR(theirs->entity().position().x, 3.f, 1e-4);

  // A message to all runs on the sender at once and on the other client after the relay.
  Unit* local = mine->Get<Unit>();
  ASSERT_TRUE(local->SendRpc("Hit", net::Target::All, {net::Value(int32_t{30})}));
  EXPECT_EQ(local->hits, 1);
  step(4);
  EXPECT_EQ(theirs->hits, 1);

  // The owner's stream overwrites the remote copy's value.
  theirs->hp = 12345;
  step(8);
  EXPECT_FLOAT_EQ(theirs->hp, 70.f);

  // Bad input from a peer: wrong argument kind, unknown method. Dropped with a log line.
  LogCapture log;
  set_log_console(false);
  local->SendRpc("Hit", net::Target::All, {net::Value(1.5f)});
  local->SendRpc("Nope", net::Target::All, {});
  step(4);
  set_log_console(true);
  EXPECT_EQ(theirs->hits, 1);
  EXPECT_TRUE(log.contains_error("do not fit"));
  EXPECT_TRUE(log.contains_error("names no method"));

  // Only the controller's destroy counts; it removes every copy.
  EXPECT_FALSE(b.network.Destroy(&theirs->entity()));
  Ref<Entity> remote = theirs->entity().ref();
  EXPECT_TRUE(a.network.Destroy(mine));
  step(4);
  EXPECT_FALSE(remote.alive());
  EXPECT_EQ(b.world.CountTags().count("Hero"), 0u);
}

TEST_F(NetworkTest, LateJoinerGetsLiveEntitiesWithTheirData) {
  ASSERT_TRUE(a.client.connect("eu", "1.0"));
  step(4);
  ASSERT_TRUE(a.client.join_or_create("eu 3"));
  step(4);
  Entity* first = a.network.Instantiate("Unit", {}, 0, {net::Value(int32_t{1})});
  Entity* second = a.network.Instantiate("Unit", {}, 0, {net::Value(int32_t{2})});
  ASSERT_TRUE(first && second);
  first->Get<Unit>()->hp = 42;
  step(4);
  ASSERT_TRUE(b.client.connect("eu", "1.0"));
  step(4);
  ASSERT_TRUE(b.client.join_or_create("eu 3"));
  step(8);
  Unit* u1 = unit_on(b, first->Get<NetworkObject>()->id);
  Unit* u2 = unit_on(b, second->Get<NetworkObject>()->id);
  ASSERT_TRUE(u1 && u2);
  EXPECT_EQ(u1->kind, 1);
  EXPECT_EQ(u2->kind, 2);
  EXPECT_FLOAT_EQ(u1->hp, 42.f);
}

TEST_F(NetworkTest, RemoteCopiesEaseAfterTheControllersPlacementAndFlags) {
  join_both();
  Entity* mine = a.network.Instantiate("Mover", {0, 0, 0}, 0, {});
  ASSERT_NE(mine, nullptr);
  const net::NetId id = mine->Get<NetworkObject>()->id;
  step(4);
  Entity* theirs = b.network.Find(id);
  ASSERT_NE(theirs, nullptr);

  mine->set_position({4, -2, 0});  // within the snap distance: eased, not jumped
  mine->set_rotation(90);
  mine->Get<Animator>()->SetBool("a_Atk", true);
  bool seen_between = false;  // on its way, between two stream updates
  for (int i = 0; i < 15; ++i) {
    step(1);
    const float x = theirs->position().x;
    seen_between |= x > 0.05f && x < 3.95f;
  }
  EXPECT_NEAR(theirs->position().x, 4.f, 1e-3);
  EXPECT_NEAR(theirs->position().y, -2.f, 1e-3);
  EXPECT_NEAR(theirs->rotation(), 90.f, 1e-3);
  EXPECT_TRUE(theirs->Get<Animator>()->GetBool("a_Atk"));
  EXPECT_TRUE(seen_between);

  mine->set_position({40, 0, 0});  // beyond it: the copy jumps
  step(6);
  EXPECT_NEAR(theirs->position().x, 40.f, 1e-3);
}

// A behaviour added to a networked entity after its creation takes part from then on: it reads
// its block of the stream after the ones that were there before.
TEST_F(NetworkTest, BehaviourAddedLaterReadsItsStreamBlock) {
  net::NetId id = net::kNoId;
  Entity* mine = shared_unit(id);
  ASSERT_NE(mine, nullptr);
  Unit* theirs = unit_on(b, id);
  ASSERT_NE(theirs, nullptr);
  step(8);  // streams have run with one block

  Unit* second_mine = mine->Add<Unit>();
  Unit* second_theirs = theirs->entity().Add<Unit>();
  mine->Get<Unit>()->hp = 11;
  second_mine->hp = 22;
  step(8);
  EXPECT_FLOAT_EQ(theirs->hp, 11.f);
  EXPECT_FLOAT_EQ(second_theirs->hp, 22.f);
}

// An entity the world destroys by itself (not through the network) is gone for the network too,
// and what arrives for it afterwards is dropped.
TEST_F(NetworkTest, EntityDestroyedByTheWorldIsNotFoundAnyMore) {
  net::NetId id = net::kNoId;
  Entity* mine = shared_unit(id);
  ASSERT_NE(mine, nullptr);
  Entity* theirs = b.network.Find(id);
  ASSERT_NE(theirs, nullptr);
  Ref<Entity> gone = theirs->ref();
  b.world.Destroy(theirs);
  EXPECT_EQ(b.network.Find(id), nullptr);  // on its way out already
  step(1);
  EXPECT_FALSE(gone.alive());
  EXPECT_EQ(b.network.Find(id), nullptr);
  // Streams and messages for it, then the networked destroy, find nothing to run on.
  mine->Get<Unit>()->SendRpc("Hit", net::Target::All, {net::Value(int32_t{1})});
  step(12);
  EXPECT_EQ(b.network.Find(id), nullptr);
  EXPECT_EQ(mine->Get<Unit>()->hits, 1);
  EXPECT_TRUE(a.network.Destroy(mine));
  step(4);
  EXPECT_EQ(b.network.Find(id), nullptr);
  EXPECT_EQ(b.world.CountTags().count("Hero"), 0u);
}

// A peer that sends messages this copy cannot run, with every update: the first of each (method,
// fault) is logged at once, the rest summed up in one line per 10 s.
TEST_F(NetworkTest, MessagesThatCannotRunAreLoggedWithoutFlooding) {
  net::NetId id = net::kNoId;
  Entity* mine = shared_unit(id);
  ASSERT_NE(mine, nullptr);
  Unit* local = mine->Get<Unit>();
  LogCapture log;
  set_log_console(false);
  auto count = [&](std::string_view text) {
    return std::count_if(log.lines().begin(), log.lines().end(), [&](const LogCapture::Line& l) {
      return l.level == LogLevel::error && l.text.find(text) != std::string::npos;
    });
  };
  for (int i = 0; i < 40; ++i) {  // 4 s at the send rate
    local->SendRpc("Nope", net::Target::All, {});
    local->SendRpc("Hit", net::Target::All, {net::Value(1.5f)});
    step(2);
  }
  EXPECT_EQ(count("names no method"), 2) << "once on each client";
  EXPECT_EQ(count("do not fit"), 2);
  step(140);  // 7 s more: the summaries
  set_log_console(true);
  EXPECT_EQ(count("78 more like this"), 2) << "one summary on each client, counting both kinds of fault";
  EXPECT_EQ(count(""), 6) << "more than the first lines and the summaries";
  EXPECT_EQ(unit_on(b, id)->hits, 0);
}

// The master destroys a room entity just after it handed the master role on: the relay refuses, and
// the entity comes back on the old master's client as it was, standing where it stood.
TEST_F(NetworkTest, RefusedDestroyBringsTheEntityBackWhereItStood) {
  join_both();
  ASSERT_TRUE(a.client.is_master());
  Entity* mine = a.network.Instantiate("Unit", {1, 1, 0}, 0, {net::Value(int32_t{9})}, true);
  ASSERT_NE(mine, nullptr);
  const net::NetId id = mine->Get<NetworkObject>()->id;
  step(4);
  ASSERT_NE(b.network.Find(id), nullptr);

  mine->set_position({4, -2, 0});
  mine->set_rotation(30);
  ASSERT_TRUE(a.client.request_master(b.client.local_player()->number));
  // A's frame goes out: the relay has the hand-over, A has not heard of it yet.
  now += std::chrono::milliseconds(100);
  relay.set_time(now);
  a.client.service(now);
  relay.pump();
  ASSERT_TRUE(a.network.Destroy(mine));
  EXPECT_EQ(a.network.Find(id), nullptr) << "a destroy takes effect at once";
  step(6);

  Entity* back = a.network.Find(id);
  ASSERT_NE(back, nullptr) << "the refused destroy was not undone";
  const NetworkObject* n = back->Get<NetworkObject>();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->path, "Unit");
  EXPECT_EQ(n->instantiation_data, (net::ValueList{net::Value(int32_t{9})}));
  EXPECT_EQ(back->Get<Unit>()->kind, 9) << "its creation step did not run again";
  EXPECT_EQ(a.network.Controller(*n), b.client.local_player()->number);
  EXPECT_FALSE(n->is_mine());
  EXPECT_NEAR(back->position().x, 4.f, 1e-4);
  EXPECT_NEAR(back->position().y, -2.f, 1e-4);
  EXPECT_NEAR(back->rotation(), 30.f, 1e-4);
  EXPECT_EQ(a.world.CountTags()["Hero"], 1);
  // B's stream reaches the copy that came back.
  b.network.Find(id)->Get<Unit>()->hp = 55;
  step(8);
  EXPECT_FLOAT_EQ(back->Get<Unit>()->hp, 55.f);
}

// Buildings across clients on the in-process relay: two clients A ("ann") and B ("bob") with the
// match scene's containers and panels in one room, and on demand a third, C ("cid"), stepped
// together with injected time; helpers to place commanders, buildings and a still hero of B's.
#pragma once
#include "model/contract.h"
#include "tests/buildings/fixture.h"

#include "model/match_context.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "tests/support/catalogue.h"
#include "tests/support/local_room.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A client with the match scene's containers and panels (its own UI_Hero: the local commander).
struct Side : RoomSide {
  Side(plat::net::LocalRelay& relay, plat::Templates& t, plat::Scenes& s, const std::vector<Home_Template>& homes)
      : RoomSide(relay, t, s) {
    world.Create("Main Camera")->Add<plat::Camera>()->main = true;
    for (const char* tag : {tag::kMap, tag::kMapMon, tag::kMapMe, tag::kHomeMe}) world.Create(tag)->tag = tag;
    BuildMatchInterface(world, homes);
    ui = Match_Context::Of(world).hero_panels;
  }
  UI_Hero* ui = nullptr;
};

struct HomeNetworkTest : ::testing::Test {
  std::vector<Home_Template> homes = building_templates();
  plat::Templates templates;
  plat::Scenes scenes;
  plat::net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":["Home/*"]}})", nullptr)};
  plat::net::TimePoint now = plat::net::Clock::now();
  std::unique_ptr<Side> a, b, c;

  HomeNetworkTest() {
    use_catalogue(templates, building_catalogue(homes));
    register_building_content(templates, homes);
    a = std::make_unique<Side>(relay, templates, scenes, homes);
    b = std::make_unique<Side>(relay, templates, scenes, homes);
  }
  ~HomeNetworkTest() override { plat::System::override_platform(std::nullopt); }
  std::vector<Side*> sides() const {
    std::vector<Side*> out{a.get(), b.get()};
    if (c) out.push_back(c.get());
    return out;
  }
  // As step_sides, in steps of the physics' fixed step.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      now += std::chrono::duration_cast<plat::net::Clock::duration>(
          std::chrono::duration<float>(plat::World::kFixedStep));
      relay.set_time(now);
      for (Side* s : sides()) {
        s->client.service(now);
        s->world.Frame(plat::World::kFixedStep);
      }
      relay.pump();
    }
  }
  void join(Side& s, const char* name) {
    s.client.set_nickname(name);
    ASSERT_TRUE(s.client.connect(region::kEu, "1.0"));
    step(10);
    ASSERT_TRUE(s.client.join_or_create("eu 3"));
    step(10);
    ASSERT_TRUE(s.client.in_room());
  }
  void join_both() {
    join(*a, "ann");
    join(*b, "bob");
  }
  // C joins the room after A and B.
  void join_third() {
    c = std::make_unique<Side>(relay, templates, scenes, homes);
    join(*c, "cid");
    step(10);
  }
  plat::Entity* create(Side& s, std::string_view path, plat::Vec3 at, const plat::net::ValueList& data = {}) {
    return s.network.Instantiate(path, at, 0, data);
  }
  static plat::net::NetId id_of(const plat::Entity* e) { return e->Get<plat::NetworkObject>()->id; }
  static plat::net::PlayerNumber number(const Side& s) { return s.client.local_player()->number; }
  // Both commanders, A's at the origin and B's near (heroes farther than 70 units from the camera sleep).
  std::pair<plat::Entity*, plat::Entity*> commanders() {
    plat::Entity* ca = create(*a, path::kPlayer, {0, 0, 0});
    plat::Entity* cb = create(*b, path::kPlayer, {-30, -30, 0});
    step(20);
    return {ca, cb};
  }
  plat::Entity* build(Side& s, plat::Entity* commander, std::string_view name, plat::Vec3 at) {
    plat::Entity* e = create(s, std::string(Template_Values::home_prefix) + std::string(name), at,
                             {plat::net::Value(id_of(commander))});
    step(20);
    return e;
  }
  // A hero of B's standing still where B's client puts it.
  plat::Entity* b_hero(plat::Entity* cb, plat::Vec3 at) {
    plat::Entity* h = create(*b, path::kHero, {}, {plat::net::Value(id_of(cb)), plat::net::Value(std::int32_t{0})});
    h->Get<Hero_Status>()->set_enabled(false);
    h->set_position(at);
    return h;
  }
};

}  // namespace testsupport

// What the match's behaviours read beside their world, for tests of commanders, heroes, nodes and
// monsters, alone or across clients:
//
//   MatchEnvironment   the catalogue and the check for a networked entity in every world built
//                      from the test's templates, and a desktop platform, set for a test and put
//                      back after
//   one_sword_catalogue  a catalogue of one sword hero (hp 100, attack 30 at 3 units) and three colours
//   TwoClientRoom      two clients A and B of one room on the in-process relay with the commander
//                      and hero templates; A joins first and is the master client
#pragma once
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/content.h"
#include "content/heroes.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/system.h"
#include "tests/support/catalogue.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace testsupport {

inline std::unique_ptr<Scr_GameData> one_sword_catalogue() {
  auto data = std::make_unique<Scr_GameData>();
  data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.4f, 1, 1}};
  hero_data sword;
  sword.hero_hp = 100;
  sword.hero_atk = 30;
  sword.hero_atk_dis = 3;
  data->herogame_data = {sword};
  return data;
}

struct MatchEnvironment {
  MatchEnvironment(plat::Templates& templates, std::unique_ptr<Scr_GameData> data) {
    use_catalogue(templates, std::move(data));
    templates.AddContextWiring([](plat::WorldContext& context) {
      static_cast<Match_Context&>(context).links.has_network_object = [](const plat::Entity& e) {
        return e.Get<plat::NetworkObject>() != nullptr;
      };
    });
    plat::System::override_platform(plat::System::Platform::desktop);
  }
  ~MatchEnvironment() { plat::System::override_platform(std::nullopt); }
  MatchEnvironment(const MatchEnvironment&) = delete;
  MatchEnvironment& operator=(const MatchEnvironment&) = delete;
};

// A client with the main camera its commander's distance rules look at.
struct CameraSide : RoomSide {
  CameraSide(plat::net::LocalRelay& relay, plat::Templates& t, plat::Scenes& s) : RoomSide(relay, t, s) {
    world.Create("Main Camera")->Add<plat::Camera>()->main = true;
  }
};

struct TwoClientRoom : ::testing::Test {
  // `rules`: the relay's game rules, as JSON (which templates may change hands).
  explicit TwoClientRoom(std::string_view rules, std::unique_ptr<Scr_GameData> data = one_sword_catalogue())
      : env(templates, std::move(data)), relay(*arena::relay::Rules::parse(rules, nullptr)) {
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
  }

  void step(int n = 1) { step_sides(relay, now, std::initializer_list<RoomSide*>{&a, &b}, 0.05f, n); }
  void join_both() {
    for (CameraSide* s : {&a, &b}) ASSERT_TRUE(s->client.connect(region::kEu, "1.0"));
    step(4);
    for (CameraSide* s : {&a, &b}) {
      ASSERT_TRUE(s->client.join_or_create("eu 3"));
      step(4);
      ASSERT_TRUE(s->client.in_room());
    }
    ASSERT_TRUE(a.client.is_master());
  }
  plat::Entity* create(RoomSide& s, std::string_view path, plat::Vec3 at, const plat::net::ValueList& data = {},
                       bool room_entity = false) {
    return s.network.Instantiate(path, at, 0, data, room_entity);
  }
  static plat::net::NetId id_of(const plat::Entity* e) { return e->Get<plat::NetworkObject>()->id; }

  plat::Templates templates;
  plat::Scenes scenes;
  MatchEnvironment env;
  plat::net::LocalRelay relay;
  plat::net::TimePoint now = plat::net::Clock::now();
  CameraSide a{relay, templates, scenes}, b{relay, templates, scenes};
};

}  // namespace testsupport

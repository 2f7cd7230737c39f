// Two clients of one room on the in-process relay with the world's templates: the resource nodes,
// the commander and hero templates, and a stand-in "mon01" (tag "Monster") for the monster the
// spawner creates.
#pragma once
#include "commander/Player_Control.h"
#include "content/content.h"
#include "content/heroes.h"
#include "content/world.h"
#include "model/scr_gamedata.h"
#include "platform/gfx/render.h"
#include "platform/net/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace worldtest {

// A client with the main camera its commander's distance rules look at and the map container.
struct Side : testsupport::RoomSide {
  Side(plat::net::LocalRelay& relay, plat::Templates& t, plat::Scenes& s) : RoomSide(relay, t, s) {
    world.Create("Main Camera")->Add<plat::Camera>()->main = true;
    world.Create("Map")->tag = "Map";
  }
};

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

struct WorldRoom : ::testing::Test {
  WorldRoom() {
    Scr_GameData::instance = one_sword_catalogue();
    plat::Prefs::Instance().DeleteAll();
    Player_Control::links = {};
    plat::System::override_platform(plat::System::Platform::desktop);
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
    RegisterWorldTemplates(templates, World_Values{});
    templates.Register("mon01", [](plat::Entity& root) { root.tag = "Monster"; });
    Player_Control::links.has_network_object = [](const plat::Entity& e) {
      return e.Get<plat::NetworkObject>() != nullptr;
    };
  }
  ~WorldRoom() override {
    plat::Network::set_current(nullptr);
    Scr_GameData::Unload();
    Player_Control::links = {};
    plat::System::override_platform(std::nullopt);
  }
  void step(int n = 1) {
    testsupport::step_sides(relay, now, std::initializer_list<testsupport::RoomSide*>{&a, &b}, 0.05f, n);
  }
  // A joins first and is the master client.
  void join_both() {
    for (Side* s : {&a, &b}) ASSERT_TRUE(s->client.connect("eu", "1.0"));
    step(4);
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(s->client.join_or_create("eu 3"));
      step(4);
      ASSERT_TRUE(s->client.in_room());
    }
    ASSERT_TRUE(a.client.is_master());
  }
  plat::Entity* create(Side& s, std::string_view path, plat::Vec3 at, const plat::net::ValueList& data = {},
                       bool room_entity = false) {
    plat::Network::set_current(&s.network);
    return s.network.Instantiate(path, at, 0, data, room_entity);
  }
  static plat::net::NetId id_of(const plat::Entity* e) { return e->Get<plat::NetworkObject>()->id; }

  plat::Templates templates;
  plat::Scenes scenes;
  plat::net::LocalRelay relay{
      *arena::relay::Rules::parse(R"({"transfer":{"allow":["Wood","Food","Ston","mon01"]}})", nullptr)};
  plat::net::TimePoint now = plat::net::Clock::now();
  Side a{relay, templates, scenes}, b{relay, templates, scenes};
};

}  // namespace worldtest

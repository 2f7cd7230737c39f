// Two clients of one room on the in-process relay, with the commander and hero templates: the
// fixture of the tests of heroes across clients.
#pragma once
#include "commander/Player_Control.h"
#include "content/content.h"
#include "content/heroes.h"
#include "model/scr_gamedata.h"
#include "platform/gfx/render.h"
#include "platform/net/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

#include <memory>

namespace herotest {
using namespace plat;

// A client with the main camera its commander's distance rules look at.
struct Side : testsupport::RoomSide {
  Side(net::LocalRelay& relay, Templates& t, Scenes& s) : RoomSide(relay, t, s) {
    world.Create("Main Camera")->Add<Camera>()->main = true;
  }
};

inline std::unique_ptr<Scr_GameData> catalogue() {
  auto data = std::make_unique<Scr_GameData>();
  data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}};
  hero_data sword;
  sword.hero_hp = 100;
  sword.hero_atk = 30;
  sword.hero_atk_dis = 3;
  data->herogame_data = {sword};
  return data;
}

struct HeroNetworkTest : ::testing::Test {
  HeroNetworkTest() {
    Scr_GameData::instance = catalogue();
    Prefs::Instance().DeleteAll();
    Player_Control::links = {};
    System::override_platform(System::Platform::desktop);
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterHeroTemplates(templates);
    Player_Control::links.has_network_object = [](const Entity& e) { return e.Get<NetworkObject>() != nullptr; };
  }
  ~HeroNetworkTest() override {
    Network::set_current(nullptr);
    Scr_GameData::Unload();
    Player_Control::links = {};
    System::override_platform(std::nullopt);
  }
  void step(int n = 1) {
    testsupport::step_sides(relay, now, std::initializer_list<testsupport::RoomSide*>{&a, &b}, 0.05f, n);
  }
  void join_both() {
    for (Side* s : {&a, &b}) ASSERT_TRUE(s->client.connect("eu", "1.0"));
    step(4);
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(s->client.join_or_create("eu 3"));
      step(4);
      ASSERT_TRUE(s->client.in_room());
    }
  }
  Entity* create(Side& s, std::string_view path, Vec3 at, const net::ValueList& data = {}) {
    Network::set_current(&s.network);
    return s.network.Instantiate(path, at, 0, data);
  }
  static net::NetId id_of(const Entity* e) { return e->Get<NetworkObject>()->id; }

  Templates templates;
  Scenes scenes;
  net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":[]}})", nullptr)};
  net::TimePoint now = net::Clock::now();
  Side a{relay, templates, scenes}, b{relay, templates, scenes};
};

}  // namespace herotest

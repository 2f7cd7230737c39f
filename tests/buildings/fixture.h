// A match world for the building tests: the commander, hero, projectile and building templates
// (the building values of assets/templates/Home.json), the scene's containers, the panels with the
// build slots wired to the placement ghost, and a small catalogue whose building kinds follow the
// templates' order.
#pragma once
#include "buildings/CreHome.h"
#include "buildings/Home_Status.h"
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "content/buildings.h"
#include "content/match.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "model/template_values.h"
#include "panels/UI_Hero.h"
#include "platform/system.h"
#include "platform/world.h"
#include "tests/support/match_content.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Every building template of the asset folder, plus "Food" (a rebuilt kind no asset uses).
inline std::vector<Home_Template> building_templates() {
  std::vector<Home_Template> homes = Template_Values::ReadAssets().values.homes;
  Home_Template food = homes.front();
  food.name = home_kind::kFood;
  food.homeName = home_kind::kFood;
  food.tag = "HomeFood";
  homes.push_back(food);
  return homes;
}

// Hero kind 0 a sword hero, 1 a gun hero; building kind i is building template i, costing
// (food, wood, stone, gold) = (10 + i, 20 + i, 30 + i, 40 + i).
inline std::unique_ptr<Scr_GameData> building_catalogue(const std::vector<Home_Template>& homes) {
  auto d = std::make_unique<Scr_GameData>();
  d->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.4f, 0.9f, 1}};
  hero_data sword;
  sword.hero_hp = 100;
  sword.hero_atk = 30;
  sword.hero_atk_dis = 3;
  hero_data gun = sword;
  gun.hero_type = Scr_Type::heroType::gun;
  gun.hero_atk = 12;
  gun.hero_atk_dis = 10;
  gun.objAmm = {"Amm/Arrow"};
  d->herogame_data = {sword, gun};
  for (std::size_t i = 0; i < homes.size(); ++i) {
    home_data h;
    h.home_obj = {std::string(Template_Values::home_prefix) + homes[i].name};
    const auto k = static_cast<std::int32_t>(i);
    h.food = 10 + k;
    h.wood = 20 + k;
    h.ston = 30 + k;
    h.gold = 40 + k;
    d->homegame_data.push_back(h);
  }
  return d;
}

inline void register_building_content(plat::Templates& t, const std::vector<Home_Template>& homes) {
  register_match_content(t);
  RegisterBuildingTemplates(t, homes);
}

// The building kind (catalogue index) of a template name.
inline int kind_of(const std::vector<Home_Template>& homes, std::string_view name) {
  for (std::size_t i = 0; i < homes.size(); ++i)
    if (homes[i].name == name) return static_cast<int>(i);
  ADD_FAILURE() << "no building template " << name;
  return -1;
}

// One client's match world without a network: containers, panels, a commander.
struct LocalMatch {
  std::vector<Home_Template> homes = building_templates();
  plat::Templates templates;
  plat::Scenes scenes;
  plat::World w{templates, scenes};
  UI_Hero* ui = nullptr;

  LocalMatch() {
    Match_Context::Of(w).catalogue = building_catalogue(homes);
    register_building_content(templates, homes);
    for (const char* tag : {tag::kMap, tag::kMapMon, tag::kMapMe, tag::kHomeMe}) w.Create(tag)->tag = tag;
    BuildMatchInterface(w, homes);
    ui = Match_Context::Of(w).hero_panels;
    w.Frame(0);
  }
  ~LocalMatch() { plat::System::override_platform(std::nullopt); }

  Player_Control* commander(plat::Vec3 at = {}) {
    plat::Entity* e = w.Instantiate(path::kPlayer, at, 0);
    auto* pc = e->Get<Player_Control>();
    w.Frame(0);  // starts: UI_Hero.In.player is set when it is this client's
    return pc;
  }
  // Another player's commander, as this client sees it without a network.
  Player_Control* rival(plat::Vec3 at) {
    plat::Entity* e = w.Instantiate(path::kPlayer, at, 0);
    auto* pc = e->Get<Player_Control>();
    pc->is_mine = false;
    w.Frame(0);
    return pc;
  }
  // A building of template `name` set up for `owner`, as a placement makes it: this client's
  // (`mine`), or as this client sees another player's.
  Home_Status* building(std::string_view name, plat::Vec3 at, Player_Control* owner, bool mine = true) {
    plat::Entity* e = w.Instantiate(std::string(Template_Values::home_prefix) + std::string(name), at, 0);
    auto* h = e->Get<Home_Status>();
    h->Setup(owner ? &owner->entity() : nullptr, mine);
    return h;
  }
  // A hero of kind idd under `owner`, standing still at `at` (its own walking switched off).
  Hero_Status* hero(Player_Control& owner, int idd, plat::Vec3 at) {
    plat::Entity* e = w.Instantiate(path::kHero, {}, 0);
    auto* h = e->Get<Hero_Status>();
    h->Setup(&owner.entity(), idd);
    h->set_enabled(false);
    // Moved by physics as on its owner's client, where contacts with buildings are decided.
    e->Get<plat::Rigidbody>()->set_type(plat::Rigidbody::Type::dynamic);
    e->set_position(at);
    return h;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) w.Frame(plat::World::kFixedStep);
  }
  // Live building components, ghosts left out.
  std::vector<Home_Status*> buildings() const {
    std::vector<Home_Status*> out;
    for (const auto& e : w.entities())
      if (auto* h = e->Get<Home_Status>(); h && h->enabled() && !e->destroying()) out.push_back(h);
    return out;
  }
};

}  // namespace testsupport

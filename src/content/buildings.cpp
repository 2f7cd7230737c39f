/*
 * Turns each building record into a template whose callback assembles the building on a given
 * root, and links the build panel to the placement ghost. In the callback the bar is built before
 * Home_Status, which takes its slider and name text from it, and a tower's sensor is added before
 * the gun that refers to it.
 */
#include "content/buildings.h"

#include "buildings/CreHome.h"
#include "buildings/Home_Status.h"
#include "buildings/ScrTowerGun.h"
#include "buildings/ScrTrap.h"
#include "content/builders.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/render.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/sensor.h"
#include "ui/ScrCanvasObj.h"

#include <string>

namespace {

// Drawing order: buildings under the heroes, over the markers on the ground.
constexpr int kHomeOrder = 6;
constexpr float kBarGap = 0.5f;  // world units between a building's lower edge and its bar

}  // namespace

void RegisterBuildingTemplates(plat::Templates& templates, const std::vector<Home_Template>& homes,
                               const Bar_Values& bar_values) {
  for (const Home_Template& t : homes) {
    // The record and the bar values are captured by copy because the callback can run after the
    // loop and the caller's vector are gone.
    templates.Register(std::string(Template_Values::home_prefix) + t.name, [t, bar_values](plat::Entity& root) {
      plat::World& w = root.world();
      root.tag = t.tag;
      auto* r = root.Add<plat::SpriteRenderer>();
      r->sprite = t.sprite;
      r->size = {t.size, t.size};
      r->sort_order = kHomeOrder;
      plat::Collider::Box(root, {t.size, t.size});
      plat::Entity* bar = BuildOverheadBar(w, root, bar_values);
      if (bar) {
        bar->name = Home_Status::kBarName;
        // Colliders and sprite are centred on the root, so half the size reaches the lower edge:
        // for size 4 the bar sits at y = -(2 + 0.5) = -2.5.
        bar->set_local_position({0, -(t.size * 0.5f + kBarGap), 0});
      }
      const ScrCanvasObj* obj = bar ? bar->Get<ScrCanvasObj>() : nullptr;

      auto* ghost = root.Add<CreHome>();
      // The entries are listed by index, so a layer added to kPlacementBlockers must be added here
      // too.
      ghost->layerNot = plat::mask_of(
          {kPlacementBlockers[0], kPlacementBlockers[1], kPlacementBlockers[2], kPlacementBlockers[3]});
      ghost->set_enabled(false);

      auto* h = root.Add<Home_Status>();
      h->hp = t.hp;
      h->hpmax = t.hpmax;
      h->homeName = t.homeName;
      h->homeMax = t.homeMax;
      h->hometype = t.hometype;
      // In a world that is never drawn there is no bar, and both references stay unset.
      if (obj) {
        h->slider_hp = obj->slider_hp;
        h->text_name = obj->txt_name;
      }

      if (t.tower) {
        auto* s = root.Add<plat::Sensor>();
        s->radius = t.tower->sensor_radius;
        std::uint32_t layers = 0;
        for (const std::string& l : t.tower->sensor_layers) layers |= plat::mask_of(plat::Layers::Index(l));
        s->layers = layers;
        s->refresh_period = 0;  // the tower's own schedule refreshes it
        s->filter = [](const plat::Entity& e) { return e.Get<plat::NetworkObject>() != nullptr; };
        auto* tower = root.Add<ScrTowerGun>();
        tower->objAmm = t.tower->objAmm;
        tower->atk = t.tower->atk;
        tower->sensor = root.GetRef<plat::Sensor>();
        tower->sensor_period = t.tower->sensor_period;
        tower->set_enabled(false);
      }
      if (t.trap) root.Add<ScrTrap>();
    });
  }
}

void WireBuildPlacement(UI_Hero& ui) {
  // The callback keeps a bare world pointer, so it must not be called after that world is gone.
  plat::World* w = &ui.world();
  ui.begin_placement = [w](const Home_Template& t, int idd) { CreHome::Begin(*w, t, idd); };
}

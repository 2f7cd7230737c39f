#include "content/content.h"

#include "ads/ads_calls.h"
#include "ads/html_ads.h"
#include "commander/Player_Control.h"
#include "content/builders.h"
#include "content/buildings.h"
#include "content/flow_scenes.h"
#include "content/heroes.h"
#include "content/local_match.h"
#include "content/match.h"
#include "content/monster.h"
#include "content/scoreboard.h"
#include "content/world.h"
#include "flow/ConnectAndJoinRandom.h"
#include "flow/SetTargetFrameRate.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/sensor.h"
#include "ui/FollowTarget.h"
#include "ui/ScrCanvasObj.h"

#include <cmath>

namespace {

// Drawing order of the match, back to front.
constexpr int kGroundOrder = -100;
constexpr int kEdgeOrder = -90;
constexpr int kMarkerOrder = -10;
constexpr int kMakeOrder = 5;
constexpr int kCommanderOrder = 10;

}  // namespace

void RegisterCommanderTemplates(plat::Templates& templates, const Player_Values& v) {
  templates.Register(path::kPlayer, [v](plat::Entity& root) {
    plat::World& w = root.world();
    root.tag = tag::kPlayer;
    auto* rb = root.Add<plat::Rigidbody>(plat::Rigidbody::Type::dynamic);
    rb->linear_damping = 8;
    plat::Collider::Circle(root, v.body_radius);
    sprite(root, v.sprite, {v.size, v.size}, kCommanderOrder)->upright = true;  // a figure seen from the side
    auto* sensor = root.Add<plat::Sensor>();
    sensor->radius = v.sensor_radius;
    std::uint32_t layers = 0;
    for (const std::string& l : v.sensor_layers) layers |= plat::mask_of(plat::Layers::Index(l));
    sensor->layers = layers;
    // Only entities that carry a network object are detected; none do until the network layer links in.
    sensor->filter = [](const plat::Entity& e) {
      const auto& has_network_object = Match_Context::Of(e.world()).links.has_network_object;
      return has_network_object && has_network_object(e);
    };
    root.Add<plat::Animator>()->SetBool(anim::kAtk, false);

    plat::Entity* heroes = child(w, root, "Hero");
    plat::Entity* bar = BuildOverheadBar(w, root, v.bar);
    if (!w.never_drawn()) {  // the minimap's dot: only looked at
      plat::Entity* marker = child(w, root, "MapDot");
      marker->layer = plat::Layers::Index(layer::kMinimap);
      sprite(*marker, v.marker_sprite, {v.marker_size, v.marker_size}, kMarkerOrder);
    }

    auto* pc = root.Add<Player_Control>();
    pc->player_speed = v.player_speed;
    pc->player_hp = v.player_hp;
    pc->hero = heroes->ref();
    pc->sensor = root.GetRef<plat::Sensor>();
    if (bar) pc->canvasUI = bar->GetRef<ScrCanvasObj>();
    pc->anim = root.GetRef<plat::Animator>();
    AddHeroSync(root);  // Player_Bot, after Player_Control: the stream's second block

    // Remote copies follow the owner's position and rotation. Its stream block comes after the
    // commander's own blocks (component order), so it stays the last component.
    root.Add<plat::NetTransform>();
  });

  templates.Register(path::kMake, [v](plat::Entity& root) {
    plat::Entity* flag = child(root.world(), root, "Flag", {v.make_offset.x, v.make_offset.y, 0});
    sprite(*flag, v.make_sprite, {v.make_size, v.make_size}, kMakeOrder);
  });
}

namespace {

// Ground: tiles over the whole arena, and the edge at ±arena_half. Only a display looks at them
// (some 1,600 entities in a full arena), so a world that is never drawn has none.
void BuildGround(plat::World& w, const Match_Values& v) {
  if (w.never_drawn()) return;
  plat::Entity* ground = w.Create("Ground");
  ground->set_position({0, 0, 10});
  const int n = std::max(1, static_cast<int>(std::ceil(2 * v.arena_half / v.ground_tile)));
  const float tile = 2 * v.arena_half / static_cast<float>(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      plat::Entity* t = w.Create("Tile", ground);
      t->set_local_position({-v.arena_half + tile * (static_cast<float>(i) + 0.5f),
                             -v.arena_half + tile * (static_cast<float>(j) + 0.5f), 0});
      sprite(*t, v.ground_sprite, {tile, tile}, kGroundOrder, v.ground_color);
    }
  plat::Entity* edge = w.Create("ArenaEdge");
  edge->set_position({0, 0, 9});
  auto* er = sprite(*edge, {}, {2 * v.arena_half + v.edge_width, 2 * v.arena_half + v.edge_width}, kEdgeOrder,
                    v.edge_color);
  er->outline_only = true;
  er->outline_width = v.edge_width;
}

// Main camera with the follower; it sees every layer but the minimap's.
void BuildMainCamera(plat::World& w, const Match_Values& v) {
  plat::Entity* cam_e = w.Create("Main Camera");
  cam_e->tag = "MainCamera";
  cam_e->set_position({0, 0, v.camera_z});
  auto* cam = cam_e->Add<plat::Camera>();
  cam->main = true;
  cam->ortho_size = v.camera_ortho;
  cam->background = v.background;
  cam->culling_mask = ~plat::mask_of(plat::Layers::Index(layer::kMinimap));
  auto* follow = cam_e->Add<FollowTarget>();
  follow->smoothTime = v.smoothTime;
}

// Minimap camera: the whole arena in a corner; it draws only while active, and keeps its picture.
void BuildMinimapCamera(plat::World& w, const Match_Values& v) {
  plat::Entity* map_e = w.Create(tag::kCamMap);
  map_e->tag = tag::kCamMap;
  map_e->set_position({0, 0, v.camera_z});
  auto* map = map_e->Add<plat::Camera>();
  map->ortho_size = v.map_ortho;
  map->viewport_x = v.map_x;
  map->viewport_y = v.map_y;
  map->viewport_w = v.map_w;
  map->viewport_h = v.map_h;
  map->background = v.map_background;
  map->keep_picture = true;
  map->depth = 1;
  map->culling_mask = plat::mask_of({layer::kDefault, layer::kMinimap, layer::kHome, layer::kATK});
}

// On-screen controls (phones): joystick "Move" and button "Atk". The commander hides them on desktop.
void BuildOnScreenControls(plat::World& w) {
  plat::Entity* controls = w.Create(tag::kUIControlPlayer);
  controls->tag = tag::kUIControlPlayer;
  controls->Add<plat::UiCanvas>();
  plat::Entity* stick = w.Create("Move", controls);
  auto* sr = stick->Add<plat::UiRect>();
  sr->anchor = {0, 1};
  sr->pivot = {0, 1};
  sr->offset = {30, -30};
  sr->size = {160, 160};
  auto* si = stick->Add<plat::UiImage>();
  si->sprite = {"sprites/circle.png"};
  si->color = {1, 1, 1, 0.35f};
  plat::Entity* atk = w.Create("Atk", controls);
  auto* ar = atk->Add<plat::UiRect>();
  ar->anchor = {1, 1};
  ar->pivot = {1, 1};
  ar->offset = {-30, -30};
  ar->size = {110, 110};
  atk->Add<plat::UiImage>()->sprite = {"sprites/icon_atk.png"};
}

// The match controller creates this player's commander once the client is in a room; a run
// without a network plays alone with a local commander.
void BuildMatchController(plat::World& w, const Match_Values& v) {
  if (w.network())
    w.Create("ConnectAndJoinRandom")->Add<ConnectAndJoinRandom>();
  else
    w.Create("LocalMatch")->Add<Local_Commander>()->arena_half = v.arena_half;
}

}  // namespace

void RegisterMatchScene(plat::Scenes& scenes, const Match_Values& v, const std::vector<Home_Template>& homes,
                        const World_Values& world_values) {
  scenes.Register(scene::kRoomGame, [v, homes, world_values](plat::World& w) {
    // The frame rate of the match.
    w.Create("FrameRate")->Add<SetTargetFrameRate>();
    BuildGround(w, v);
    // Containers the game's entities live in.
    for (const char* tag : {tag::kMap, tag::kMapMon, tag::kMapMe, tag::kHomeMe}) w.Create(tag)->tag = tag;
    BuildMainCamera(w, v);
    BuildMinimapCamera(w, v);
    BuildOnScreenControls(w);
    // The world spawner: it acts on the master client only.
    BuildControlMap(w, world_values);
    // Recruit and build panels, resource display, info panel, end panel.
    BuildMatchInterface(w, homes);
    BuildScoreboard(w);
    // No banner and no page video ads over the match.
    w.Create("ads_removebanner")->Add<ads_removebanner>();
    w.Create("html_adsOff")->Add<html_adsOff>();
    BuildMatchController(w, v);
  });
}

std::vector<std::string> RegisterContent(plat::Templates& templates, plat::Scenes& scenes) {
  std::vector<std::string> errors;
  const Player_Values player = ReadPlayerValues(&errors);
  RegisterCommanderTemplates(templates, player);
  RegisterHeroTemplates(templates);
  RegisterMonsterTemplates(templates, ReadMonsterValues(&errors));
  // The building templates' errors are the catalogue check's to report.
  const World_Values world_values = ReadWorldValues(&errors);
  RegisterWorldTemplates(templates, world_values);
  const std::vector<Home_Template> homes = Template_Values::ReadAssets().values.homes;
  RegisterBuildingTemplates(templates, homes, player.bar);
  RegisterMatchScene(scenes, ReadMatchValues(&errors), homes, world_values);
  RegisterMatchTemplates(templates);
  RegisterFlowScenes(templates, scenes);
  WireCommanderLinks(templates);
  return errors;
}

// The world's templates and the spawner, with their designer values from templates/World.json:
//
//   "Wood", "Food", "Ston"   resource nodes: tag of the same name, picture, static body with a solid
//                            circle collider, overhead bar, a minimap dot of the node's colour
//                            (layer "Minimap"), Wood_Status with the starting `hp`
//   Control_Map              the spawner entity of the match scene: its probe sensor and the three
//                            node templates
//
// A file that is missing or malformed is reported with the file and field, and the built-in values
// below stand in for what could not be read.
#pragma once
#include "content/values.h"
#include "model/contract.h"
#include "platform/types.h"
#include "platform/world.h"

#include <string>
#include <vector>

struct Node_Values {
  std::string name;  // resource path and tag: "Wood", "Food" or "Ston"
  plat::SpriteRef sprite;
  float hp = 30;          // starting amount, also the capacity
  float size = 3;         // drawn side, world units
  float radius = 1.2f;    // collider, world units
  plat::Color dot_color;  // its minimap dot
};

struct World_Values {
  std::vector<Node_Values> nodes{
      {tag::kWood, {"sprites/node_wood.png"}, 30, 3.2f, 1.2f, {0.55f, 1, 0.35f, 1}},
      {tag::kFood, {"sprites/node_food.png"}, 30, 2.6f, 1.1f, {1, 0.35f, 0.6f, 1}},
      {tag::kSton, {"sprites/node_ston.png"}, 30, 2.6f, 1.1f, {0.8f, 0.8f, 0.85f, 1}},
  };
  Bar_Values bar;
  plat::SpriteRef dot_sprite{"sprites/circle.png"};
  float dot_size = 6;         // world units: smaller than a commander's dot
  float probe_radius = 2.5f;  // world units: what the spawner's sensor finds at a spot
};

World_Values ReadWorldValues(std::vector<std::string>* errors);

void RegisterWorldTemplates(plat::Templates& templates, const World_Values& v);
// The spawner entity "Control_Map" in a match scene being built.
plat::Entity* BuildControlMap(plat::World& w, const World_Values& v);

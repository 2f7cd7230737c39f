// Designer values of the commander template and of the match scene's fixed parts, read from
//   templates/Player.json  — the commander "Player", its overhead bar and the "Make" marker
//   scenes/room_game.json  — cameras, follower, ground, arena edge, minimap, resource line
// A file that is missing or malformed is reported with the file and field, and the built-in values
// below are used instead, so the scene still opens.
#pragma once
#include "model/contract.h"
#include "platform/types.h"

#include <string>
#include <vector>

struct Bar_Values {
  float width = 2.6f, height = 0.32f;  // world units
  plat::Color background{0.08f, 0.08f, 0.08f, 0.85f};
  float name_size = 0.6f;    // world units, text height
  float name_below = 0.55f;  // world units from the slider down to the name
};

struct Player_Values {
  float player_speed = 9;  // world units per second
  float player_hp = 200;   // starting and maximum health
  plat::SpriteRef sprite{"sprites/player.png"};
  float size = 2.2f;                                                                   // drawn side, world units
  float body_radius = 0.9f;                                                            // world units
  float sensor_radius = 16;                                                            // world units
  std::vector<std::string> sensor_layers{layer::kDefault, layer::kHero, layer::kATK};  // never "Home": own buildings
  plat::SpriteRef marker_sprite{"sprites/circle.png"};                                 // the dot on the minimap
  float marker_size = 9;                                                               // world units
  Bar_Values bar;
  plat::SpriteRef make_sprite{"sprites/make.png"};
  float make_size = 1.1f;
  plat::Vec2 make_offset{0.9f, 0.8f};
};

struct Match_Values {
  float arena_half = 200;   // world units from the centre to each edge
  float camera_ortho = 13;  // half the visible height, world units
  float camera_z = -10;
  plat::Color background{0.16f, 0.2f, 0.12f, 1};
  float smoothTime = 4;                                               // the follower's easing, per second
  float map_x = 0.79f, map_y = 0.02f, map_w = 0.2f, map_h = 0.3555f;  // fractions of the window
  float map_ortho = 210;
  plat::Color map_background{0.12f, 0.16f, 0.1f, 1};
  plat::SpriteRef ground_sprite{"sprites/ground.png"};
  float ground_tile = 10;  // world units per ground tile
  plat::Color ground_color{0.75f, 0.85f, 0.7f, 1};
  float edge_width = 1.5f;  // world units
  plat::Color edge_color{0.85f, 0.25f, 0.2f, 1};
  float line_size = 18;  // pixels
  plat::Color line_color{1, 1, 0.85f, 1};
};

// Reads the values; every problem is appended to *errors as "file: field ...".
Player_Values ReadPlayerValues(std::vector<std::string>* errors);
Match_Values ReadMatchValues(std::vector<std::string>* errors);

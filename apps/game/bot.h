// --bot: plays the match through the same input names a player uses. It walks towards a rival close
// by once it has heroes; otherwise it hunts the monster its heroes finish soonest (of those they beat,
// in reach and clear of nodes), standing off at its gun heroes' range and walking ahead of the prey
// as it chases; with none, it walks into the nearest resource node; else it wanders (back towards
// the middle near the edge). It holds "Atk" for its prey once in range, or for the nearest thing its
// commander's sensor detects, never while another monster is close. It recruits gun heroes first,
// then any slot's hero it can afford while the commander has room for it. It builds too
// (bot_build.h).
#pragma once
#include "apps/game/bot_build.h"

#include <set>
#include <string>

#include "platform/types.h"

class Player_Control;

namespace plat {
class Entity;
class Input;
class World;
}  // namespace plat

namespace game {

class Bot {
 public:
  // `max_heroes`: the most heroes it recruits (0: as many as its commander's limit allows).
  explicit Bot(int max_heroes = 0) : max_heroes_(max_heroes) {}
  // Sets this frame's input; call before World::Frame.
  void Drive(plat::World& world);

  // What it reckons with each frame (bot.cpp).
  struct Prey;
  struct Team;
  struct Rival;

 private:
  // The steps of a frame, in Drive's order.
  bool release_held_key(plat::Input& in);  // whether a key was up for release this frame
  void forget_given_up(float now);
  Prey choose_prey(plat::World& world, const Player_Control& pc, const Team& team) const;
  void track_hunt(const Prey& prey, float now);
  void steer(plat::World& world, plat::Vec3 p, const Prey& prey, float prey_d, const Rival& rival);
  void stand_off(plat::World& world, plat::Vec3 p, const Prey& prey, float prey_d);
  void head_to(plat::Vec2 to);
  void attack(plat::World& world, const Player_Control& pc, const Prey& prey, float prey_d) const;
  void recruit(plat::World& world, const Player_Control& pc, const Team& team);

  float next_turn_ = 0;               // world time of the next heading change, seconds
  float h_ = 0, v_ = 0;               // current heading, -1..1 per axis
  std::string held_key_;              // a hot key pressed last frame, released now
  plat::Entity* hunted_ = nullptr;    // the monster being hunted (compared, never dereferenced)
  float hunt_began_ = 0;              // world time the hunt began, seconds
  std::set<plat::Entity*> given_up_;  // monsters it stopped hunting (compared, never dereferenced)
  float forget_at_ = 0;               // world time the given-up list is next cleared
  Bot_Build build_;                   // placing buildings through the build panel
  int max_heroes_ = 0;
};

}  // namespace game

// The commander: each player's avatar in a match. The local copy reads the player's input, moves,
// aims and turns, holds the four resources, the hero limit and the score, points its heroes at
// targets, earns its periodic income, takes damage and reports its own death.
//
// On the network the commander is one networked entity per player: the owning client's copy
// decides, streams `player_hp`, and takes the kill reward `AddSocreKill` as a message to all copies;
// remote copies show the owner's nickname and palette colour from its player properties. Without a
// network object (tests, a run without a relay) it plays alone on this client.
//
// The recruit panel and the heroes are reached through the links of the world's match context
// (Commander_Links, model/match_context.h), which the match content wires.
#pragma once
#include "guard/throttled_log.h"
#include "model/match_context.h"
#include "platform/entity.h"
#include "platform/gfx/render.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/sensor.h"
#include "platform/types.h"
#include "ui/ScrCanvasObj.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Player_Control;

class Player_Control final : public plat::NetBehaviour {
 public:
  static constexpr int kSlots = 50;           // formation slots around the commander
  static constexpr float kArenaHalf = 200;    // world units: x and y stay within ±200
  static constexpr float kCullDistance = 70;  // world units from the camera beyond which heroes sleep

  float food = 0, wood = 0, ston = 0, gold = 0;
  std::int32_t heroMax = 0;
  plat::Color color;
  std::string player_name;
  float player_speed = 0;  // world units per second (template)
  std::int32_t player_score = 0;
  std::int32_t kills = 0;  // kills paid to this player (monsters, heroes, commanders), one per AddSocreKill
  float player_hp = 0;     // starting value from the template
  float player_hpmax = 0;  // set from player_hp when the commander starts
  bool dead = false;
  plat::Ref<plat::Entity> player_kill;  // the commander credited with this one's death
  plat::Ref<plat::Entity> hero;         // hero container; its children, in order, are the heroes
  plat::Ref<plat::Sensor> sensor;
  plat::Ref<plat::Rigidbody> rb2D;
  plat::Ref<ScrCanvasObj> canvasUI;
  plat::Ref<plat::Animator> anim;
  std::array<plat::Vec3, kSlots> vector3_Cicle{};  // ring slots in the hero container's frame
  bool not_atk = false;                            // set while a building is being placed: "Fire1" does not attack
  bool Control_PC = true;                          // pointer aiming (desktop) or joystick aiming (phones)
  plat::Ref<plat::Entity> camMap;                  // the minimap camera's entity (local copy)
  plat::Ref<plat::Entity> cam;                     // the main camera's entity

  // --- who owns it: from the network object when networked (creation step), otherwise set by
  // whoever creates the commander before it starts ---
  bool is_mine = true;         // this client owns it (the local copy); false for a remote copy
  std::string owner_nickname;  // the owning player's nickname
  int owner_color = 0;         // the owning player's property "color": an index into the palette

  // The links of this world's match context.
  Commander_Links& links() const;

  void Awake() override;
  void OnNetworkCreate(const plat::net::ValueList& data) override;
  void Start() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnTriggerStay(const plat::Contact& c) override;

  void GetReInComes();
  // The kill reward, on whichever copy receives it: food, wood and stone each grow by
  // 2 × gold_reward, the score by `score`. A reward no death pays is refused with a log line.
  void AddSocreKill(int gold_reward, int score);
  // Whether a death pays this reward: (10, 10) for a hero, (1000, 1000) for a commander,
  // (level + 10, level + 10) for a monster of level 30 to 999.
  static bool IsKillReward(int gold_reward, int score);
  // The kill reward for this commander, sent by the client that decided the death of `dead_id` (a
  // network id) after it destroyed it: the message AddSocreKill [gold, score, dead] to every copy
  // (this one at once) when networked, otherwise applied here at once.
  void SendAddSocreKill(int gold_reward, int score, plat::net::NetId dead_id);
  // Why a copy refuses AddSocreKill from `sender`, or empty when it pays. It pays only against a
  // death this client saw: `dead_id` went here lately, the sender decided for it, it was a hero or
  // commander of another player (10, 1000) or a monster of level L (L + 10), and it was not paid
  // for before.
  std::string RewardRefusal(int gold_reward, int score, plat::net::NetId dead_id, plat::net::PlayerNumber sender);
  void War_ATK();
  void re_dis();
  void setCicle();

  // State stream: one block, `player_hp`. A value that is not a finite number is passed over.
  bool Streams() const override { return true; }
  // player_hp is the owner's alone: the same value again tells a copy nothing.
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  // Takes `amount` of health, then the death check with `killer` (nullptr: no reward).
  void TakeDamage(float amount, plat::Entity* killer);

 private:
  void death_check(plat::Entity* killer);
  bool attack_input() const;
  // The palette colour `owner_color` on the bar's name and image and on the minimap dot.
  void apply_color();
  // Takes the owner's "color" property when it has changed since (a clash redrawn).
  void follow_owner_color();

  // The detected entities and their positions while the heroes are pointed at them (kept so the
  // step does not allocate).
  std::vector<std::pair<plat::Vec2, plat::Entity*>> lock_candidates_;
  // Refused rewards and stream values come as fast as a client can send them: a line a second per
  // copy is enough.
  Throttled_Log refused_rewards_;
  Throttled_Log refused_stream_;
};

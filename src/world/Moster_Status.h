// A monster: a neutral room entity from "mon01" that takes the look and scaled figures of one hero
// kind. It stands still until something touches or shoots it, then chases and faces its attacker
// for a burst of seconds. A hero's touch or a projectile's hit hands the monster to the attacker's
// player, so that client decides its damage and death; the kill unlocks the kind on that client
// and pays AddSocreKill(lv + 10, lv + 10) to the killer's commander.
//
// The hand-over is the controller's: its copy sees the other player's hero or projectile arrive
// and hands the monster over (Take_Over). A hit counts on the attacker's own client only, once it
// controls the monster: a projectile that lands there before the hand-over arrives is held for
// up to kOwedKeep seconds and counted when it does, so each hit counts once, on one client.
//
// Created with instantiation data [kind, level]: two 32-bit integers, the kind an index into the
// catalogue's hero list, the level 30..999. Data that does not fit leaves the monster inert
// (switched off, logged). The stream carries `hp`; the template's NetTransform, the entity's last
// streaming component, carries position and rotation for the remote copies.
//
//   Moster_Status* m = monster->Get<Moster_Status>();
//   m->Setup({net::Value(int32_t{3}), net::Value(int32_t{450})});  // outside a room, before Start
#pragma once
#include "commander/take_over.h"
#include "guard/throttled_log.h"
#include "model/scr_type.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <vector>

class Moster_Status final : public plat::NetBehaviour {
 public:
  static constexpr float kChaseSpeed = 5;  // world units per second
  static constexpr float kTouchBurst = 5;  // seconds of chase after a touch or a hit
  static constexpr float kHeroBurst = 10;  // seconds of chase while a hero keeps touching
  static constexpr int kLevelMin = 30, kLevelMax = 999;
  static constexpr int kLevelsPerStep = 300;   // each full 300 levels add the base hit points once
  static constexpr float kAtkPerLevel = 0.1f;  // damage per second added per level
  static constexpr int kRewardOverLevel = 10;  // AddSocreKill(lv + 10, lv + 10)
  static constexpr float kOwedKeep = 1.5f;     // seconds a hit waits for the hand-over
  static constexpr size_t kOwedMax = 16;       // hits held at most

  std::int32_t idd = -1;  // hero kind; -1 while inert
  std::int32_t lv = 0;
  float hp = 0, hpmax = 0;
  float atk = 0;                        // damage per second to the commanders and heroes that touch it
  plat::Ref<plat::SpriteRenderer> spr;  // template
  plat::TemplateRef objAmm;             // copied from the kind; unused by the monster itself
  float hero_atk_dis = 0;               // world units; likewise
  Scr_Type::heroType hero_type = Scr_Type::heroType::swod;
  plat::Ref<plat::Entity> canvasObj;    // template: the overhead canvas
  plat::Ref<plat::UiSlider> slider_hp;  // template
  plat::Ref<plat::UiText> text_name;    // template
  bool dead = false;
  plat::Ref<plat::Entity> player_kill;      // the commander credited with the kill
  plat::Ref<plat::Entity> player_lock;      // chased first
  plat::Ref<plat::Entity> player_lockHero;  // the commander chased once player_lock is gone
  bool move_bool = false;                   // a chase burst runs
  plat::Ref<plat::Animator> anim;

  Moster_Status();

  // The creation step on every client: Setup with the instantiation data.
  void OnNetworkCreate(const plat::net::ValueList& data) override;
  // Reads [kind, level]; false (the monster left inert, logged) when they do not fit.
  bool Setup(const plat::net::ValueList& data);

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnCollisionEnter(const plat::Contact& c) override;
  void OnCollisionStay(const plat::Contact& c) override;
  void OnTriggerEnter(const plat::Contact& c) override;

  // A hand-over to this client counts the hits it held meanwhile.
  void OnOwnerChanged(plat::net::PlayerNumber previous) override;

  bool Streams() const override { return true; }
  // `hp` changes only with a hit, and reading it again only sets the bar to it again. (A monster
  // stands still between its chases, so with NetTransform's rounded placement its whole stream
  // repeats most of the time.)
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  // The kind's sprite and scaled figures at the current level; false for a kind beyond the catalogue.
  bool set_Hero(int k);
  // Ends a chase burst; player_lock stays as it is.
  void setMove();
  // The rotation about z, degrees, that faces `target` from `own` along +x.
  static float XLookRotation2D(plat::Vec3 target, plat::Vec3 own);

  // How a fight between this monster and the local player's army would go, shown before any
  // touch as the colour of the monster's level: the seconds the army needs to bring the monster
  // down (its hp over the army's damage per second) against the seconds the monster needs for the
  // army (the army's hp over its damage per second).
  enum class Danger { easy, even, deadly };
  static constexpr float kDangerPeriod = 0.5f;  // seconds between two looks at the army
  static Danger DangerOf(float monster_hp, float monster_atk, float army_hp, float army_dps);
  static plat::Color DangerColor(Danger d);

  // Whether `level` is one a monster is made with.
  static bool IsLevel(int level) { return level >= kLevelMin && level <= kLevelMax; }

 private:
  // Starts a chase burst of `seconds` unless one is already scheduled.
  void burst(float seconds);
  // Hands the monster to the player owning the network object on `e` or nearest above it, unless
  // this client already decides for it.
  void take_over_for(const plat::Entity& e);
  void death_check(plat::Entity* killer);
  // Whether this client owns the hero or commander that attacks (an entity outside a room is).
  static bool attacker_is_mine(const plat::Entity& attacker);
  void show_hp();
  void show_danger();  // colours the level by DangerOf against the local commander's army

  struct Owed_Hit {
    float atk = 0;                    // the projectile's damage
    plat::Ref<plat::Entity> shooter;  // its commander, credited should the hit kill
    float at = 0;                     // game time it landed, seconds
  };
  std::vector<Owed_Hit> owed_hits_;
  Take_Over take_;
  void left_inert(const std::string& why);

  Throttled_Log refused_stream_;  // stream values that are not finite: a line a second
};

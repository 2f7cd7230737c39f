// A hero unit: one of the units a player recruits, a child of its commander's hero container.
//
// While the commander attacks, the hero chases the target the commander assigned (`lock_id`);
// otherwise it walks back to its ring slot, its place among the container's children. A sword hero
// hurts by touching, a gun hero fires projectiles (ScrAmm) every 2 s through the message SAMM,
// which counts only from the hero's owner and at that cadence (ShotRules).
// Damage, death and the kill reward are decided on the owner's copy only; the stream carries
// `hero_hp` then `lock_id`. Remote copies are placed by the commander's Player_Bot.
//
// Created from "Hero/Hero0" with instantiation data [commander network id, hero kind]. A datum
// that does not fit, names no commander on this client, or names a commander that another player
// created, leaves the hero inert (logged): switched off, outside every ring, doing nothing.
#pragma once
#include "guard/throttled_log.h"
#include "model/scr_type.h"
#include "platform/gfx/render.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/sensor.h"
#include "platform/types.h"
#include "ui/ScrCanvasObj.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Player_Control;

class Hero_Status final : public plat::NetBehaviour {
 public:
  static constexpr float kMoveSpeed = 12;                  // world units per second, chasing and in formation
  static constexpr float kProjectileSpeed = 20;            // world units per second
  static constexpr float kShotFirst = 1, kShotPeriod = 2;  // seconds
  static constexpr int kKillReward = 10;                   // AddSocreKill(10, 10) to the killer's commander
  // A shot (SAMM, from a hero or a tower) counts only from the client that runs the shooter's
  // schedule (`from`), at the shooter's cadence (a little faster, for jitter on the way), and at
  // most kShotsPerSender a second from one player over all its shooters: a flood costs no other
  // client a frame.
  static constexpr float kShotSlack = 0.9f;
  static constexpr float kShotsPerSender = 60;
  static plat::NetBehaviour::RpcRules ShotRules(float period, From from);

  std::int32_t hero_idd = -1;
  plat::Ref<plat::SpriteRenderer> hero_spr;  // template
  float hero_hp = 0;
  float hero_hpmax = 0;
  float hero_atk = 0;  // swod: damage per second of contact; gun: damage per projectile
  plat::TemplateRef objAmm;
  plat::Ref<plat::Entity> player_kill;  // the commander credited with this hero's death
  plat::Ref<plat::Rigidbody> rb2D;
  bool dead = false;
  plat::Ref<ScrCanvasObj> scr_canvasobj;  // template
  plat::Ref<plat::Sensor> sensor;         // the commander's sensor (local copy only)
  plat::Ref<plat::Animator> anim;

  // What the step reads every frame, kept together (from player_ref to the animator flag below):
  // a room steps hundreds of heroes, and each one's step finds its own few cache lines asked for
  // ahead (Behaviour::SetStepState) instead of four lines spread over the object.
  plat::Ref<plat::Entity> player_ref;        // the owning commander
  plat::Ref<Player_Control> player_control;  // its commander behaviour (looked up once, read every step)
  plat::Ref<plat::Entity> target;
  std::int32_t lock_id = -1;
  std::int32_t lock_temp = -1;
  plat::Vec3 vecRanAtk{};  // offset added to the chased point: each of x, y is -1 or 0
  Scr_Type::heroType hero_type = Scr_Type::heroType::swod;
  float hero_atk_dis = 0;          // world units: a gun hero's range
  bool atk_flag_written_ = false;  // "a_Atk" set on the animator at least once (the step's own)
  bool atk_flag_ = false;          // and to what, last

  // A touching "Monster"'s damage per second (its `atk`) comes through the match context's
  // monster_atk (model/match_context.h), which the monster content wires.

  Hero_Status();

  // The creation step on every client: resolves the commander from data[0] and calls Setup, unless
  // the hero's creator is not the commander's.
  void OnNetworkCreate(const plat::net::ValueList& data) override;
  // The creation step with the commander resolved: offset, figures, bar, parenting, layer.
  // False (the hero stays inert) when `commander` is not a commander or `kind` is no hero kind.
  bool Setup(plat::Entity* commander, int kind);

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;
  void OnCollisionStay(const plat::Contact& c) override;
  void OnTriggerEnter(const plat::Contact& c) override;

  bool Streams() const override { return true; }
  // hero_hp and lock_id are the owner's alone: the same values again tell a copy nothing.
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  // Copies the kind's sprite and figures from the catalogue; false for a kind beyond it.
  bool set_Hero(int idd);
  // The local gun hero's periodic shot at the nearest detected entity in range.
  void Shooting();
  // On every client: a local projectile at this hero, turned by angel_move degrees about z. An
  // angle that is not a finite number is dropped with a log line.
  void SAMM(float angel_move);
  // Takes `amount` of health, then the death check with `killer` (nullptr: no reward).
  void TakeDamage(float amount, plat::Entity* killer);

  // The rotation about z, degrees, that faces `target` from `own` along +x.
  static float XLookRotation2D(plat::Vec3 target, plat::Vec3 own);

 private:
  bool commander_attacking() const;
  // Leaves the hero inert (switched off, no commander), logging why unless `why` is empty.
  void left_inert(const std::string& why);
  void death_check(plat::Entity* killer);
  void die();
  void show_bar();

  // Stream values and SAMM angles that are not finite numbers: a line a second each.
  Throttled_Log refused_stream_, refused_samm_;
};

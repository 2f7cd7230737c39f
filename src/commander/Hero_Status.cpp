#include "commander/Hero_Status.h"

#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "guard/stream_float.h"
#include "guard/throttled_log.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/widgets.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/world.h"

#include <cmath>
#include <string>

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;

// `from` moved towards `to` by at most max_step world units, in the plane (z kept).
plat::Vec3 move_towards(plat::Vec3 from, plat::Vec3 to, float max_step) {
  const plat::Vec2 d = to.xy() - from.xy();
  const float len = d.length();
  if (len <= max_step || len < 1e-6f) return {to.x, to.y, from.z};
  const float k = max_step / len;
  return {from.x + d.x * k, from.y + d.y * k, from.z};
}

float distance_xy(plat::Vec3 a, plat::Vec3 b) { return (a.xy() - b.xy()).length(); }

// The network this copy belongs to, or its world's for an entity made outside a room.
plat::Network* network_of(const plat::NetBehaviour& b) {
  const plat::NetworkObject* n = b.network_object();
  if (n && n->network()) return n->network();
  return b.world().network();
}

// The entity with this network id on this client. Outside a room: the one whose network object
// carries the id, if any.
plat::Entity* find_id(const plat::NetBehaviour& b, plat::net::NetId id) {
  if (plat::Network* net = network_of(b)) return net->Find(id);
  for (const auto& e : b.world().entities())
    if (const auto* n = e->Get<plat::NetworkObject>(); n && n->id == id && !e->destroying()) return e.get();
  return nullptr;
}

// Whether this client owns the commander: its network object says so when it has one.
bool commander_is_mine(const plat::Entity& commander) {
  if (const auto* n = commander.Get<plat::NetworkObject>(); n && n->network()) return n->is_mine();
  const auto* pc = commander.Get<Player_Control>();
  return pc && pc->is_mine;
}

}  // namespace

Hero_Status::Hero_Status() {
  SetStepState(&player_ref, &atk_flag_ + 1);
  Rpc(msg::kSAMM.name, msg::kSAMM.kinds(), ShotRules(kShotPeriod, From::controller),
      [this](const plat::net::ValueList& a, const Message&) { SAMM(a[0].as_float()); });
}

plat::NetBehaviour::RpcRules Hero_Status::ShotRules(float period, From from) {
  plat::NetBehaviour::RpcRules r;
  r.from = from;
  r.period = period * kShotSlack;
  r.per_sender = kShotsPerSender;
  return r;
}

float Hero_Status::XLookRotation2D(plat::Vec3 target, plat::Vec3 own) {
  return std::atan2(target.y - own.y, target.x - own.x) * kRadToDeg;
}

void Hero_Status::OnNetworkCreate(const plat::net::ValueList& data) {
  using Kind = plat::net::Value::Kind;
  if (data.size() < 2 || data[0].kind() != Kind::Int || data[1].kind() != Kind::Int) {
    left_inert("instantiation data is not [commander id, kind]");
    return;
  }
  const int commander_id = data[0].as_int();
  plat::Entity* commander = find_id(*this, commander_id);
  if (!commander) {
    left_inert("commander " + std::to_string(commander_id) + " names no entity");
    return;
  }
  // Only the player who created a commander recruits under it. The relay names every entity's
  // creator, so each client (a late joiner too) refuses a hero another player made under it.
  const plat::NetworkObject* own = network_object();
  if (own && own->network()) {
    const auto* theirs = commander->Get<plat::NetworkObject>();
    if (!theirs || theirs->creator() != own->creator()) {
      // Forged heroes can come as fast as a client can create entities; they share one line a second.
      Throttled_Log& forged_heroes = Match_Context::Of(world()).RefusalLog("forged heroes");
      forged_heroes.error(world().time(),
                          "hero " + std::to_string(own->id) + " from player " + std::to_string(own->creator()) +
                              " names commander " + std::to_string(commander_id) + " of player " +
                              std::to_string(theirs ? theirs->creator() : plat::net::kRoom) + "; refused");
      left_inert({});
      return;
    }
  }
  Setup(commander, data[1].as_int());
}

bool Hero_Status::Setup(plat::Entity* commander, int kind) {
  Player_Control* pc = commander ? commander->Get<Player_Control>() : nullptr;
  if (!pc || !pc->hero.get()) {
    left_inert("its commander has no hero container");
    return false;
  }
  // 1. A fixed offset of the chased point, never positive.
  vecRanAtk = {static_cast<float>(plat::Random::Range(-1, 1)), static_cast<float>(plat::Random::Range(-1, 1)), 0};
  // 2-4. Commander, kind and figures.
  if (!set_Hero(kind)) {
    left_inert("kind " + std::to_string(kind) + " is no hero kind");
    return false;
  }
  player_ref = commander->ref();
  player_control = commander->GetRef<Player_Control>();
  hero_idd = kind;
  hero_hpmax = hero_hp;
  // 5. The bar shows the fresh health for a moment.
  show_bar();
  // 6. Last child of the container, at its origin.
  entity().SetParent(pc->hero.get(), false);
  // 7. Own heroes on "HeroMe"; others' on "Hero", with a body that only the stream and the text move.
  const bool mine = commander_is_mine(*commander);
  const int layer = plat::Layers::Index(mine ? layer::kHeroMe : layer::kHero);
  entity().layer = layer;
  if (!mine)
    if (auto* rb = entity().Get<plat::Rigidbody>()) rb->set_type(plat::Rigidbody::Type::kinematic);
  return true;
}

void Hero_Status::left_inert(const std::string& why) {
  if (!why.empty()) plat::log_error("hero " + entity().name + ": " + why + "; hero left inert");
  // No commander, no rings, no body in the world: nothing touches it and it touches nothing.
  player_ref = {};
  player_control = {};
  entity().SetActive(false);
}

bool Hero_Status::set_Hero(int idd) {
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data || idd < 0 || static_cast<size_t>(idd) >= data->herogame_data.size()) return false;
  const hero_data& r = data->herogame_data[static_cast<size_t>(idd)];
  if (plat::SpriteRenderer* s = hero_spr.get()) s->sprite = r.hero_spr;
  hero_hp = r.hero_hp;
  hero_atk = r.hero_atk;
  hero_atk_dis = r.hero_atk_dis;
  hero_type = r.hero_type;
  objAmm = r.objAmm;
  return true;
}

void Hero_Status::Awake() {
  Method("Shooting", [this] { Shooting(); });
}

void Hero_Status::Start() {
  rb2D = entity().GetRef<plat::Rigidbody>();
  if (auto* a = entity().GetInChildren<plat::Animator>()) anim = a->entity().GetRef<plat::Animator>();
  plat::Entity* commander = player_ref.get();
  Player_Control* pc = commander ? commander->Get<Player_Control>() : nullptr;
  if (IsMine() && pc) {
    sensor = pc->sensor;
    if (hero_type == Scr_Type::heroType::gun) InvokeRepeating("Shooting", kShotFirst, kShotPeriod);
  }
  // The bar's tinted image takes the commander's colour.
  if (pc)
    if (ScrCanvasObj* bar = scr_canvasobj.get()) {
      plat::Entity* e = bar->entity().child(0);
      e = e ? e->child(0) : nullptr;
      e = e ? e->child(1) : nullptr;
      if (e)
        if (auto* img = e->GetInChildren<plat::UiImage>()) img->color = pc->color;
    }
}

bool Hero_Status::commander_attacking() const {
  const Player_Control* pc = player_control.get();
  const plat::Animator* a = pc ? pc->anim.get() : nullptr;
  return a && a->GetBool(anim::kAtk);
}

void Hero_Status::FixedUpdate() {
  plat::Entity* commander = player_ref.get();
  Player_Control* pc = player_control.get();
  if (!commander || !pc) return;  // inert, or its commander is gone
  const float dt = world().delta_time();
  const bool attacking = commander_attacking();
  // 1. The hero's animation follows the commander's. Only the hero sets its animator's flag (found
  // once, in Start), so it is written when it changes: the animator is not visited every step.
  if (attacking != atk_flag_ || !atk_flag_written_)
    if (plat::Animator* a = anim.get()) {
      a->SetBool(anim::kAtk, attacking);
      atk_flag_ = attacking;
      atk_flag_written_ = true;
    }

  // 2. Target choice: a new assignment is looked up once.
  if (attacking) {
    if (lock_id != -1 && lock_id != lock_temp) {
      lock_temp = lock_id;
      if (plat::Entity* t = find_id(*this, lock_id)) target = t->ref();
    }
  } else {
    target = {};
    lock_temp = -1;
  }

  plat::Entity* t = target.get();
  if (t && t->destroying()) t = nullptr;
  if (t) {
    // 3. Chase; a gun hero inside its range holds.
    const plat::Vec3 tp = t->position();
    const plat::Vec3 here = entity().position();
    if (hero_type == Scr_Type::heroType::gun && distance_xy(here, tp) < hero_atk_dis) return;
    const plat::Vec3 np = move_towards(here, tp + vecRanAtk, dt * kMoveSpeed);
    entity().set_position(np);
    entity().set_rotation(XLookRotation2D(tp, np));
    return;
  }
  // 4. Formation: walk to the ring slot of the hero's place among the container's children. A hero
  // beyond the last slot keeps its place in the container.
  const int s = entity().sibling_index();
  if (s >= 0 && s < Player_Control::kSlots) {
    const plat::Vec3 slot = pc->vector3_Cicle[static_cast<size_t>(s)];
    entity().set_local_position(move_towards(entity().local_position(), slot, dt * kMoveSpeed));
  }
  entity().set_rotation(commander->rotation());
}

void Hero_Status::Shooting() {
  plat::Sensor* s = sensor.get();
  if (!commander_attacking() || !s || s->detected().empty()) return;
  plat::Entity* n = s->Nearest(entity().position().xy());
  if (!n) return;
  const plat::Vec3 p = entity().position(), q = n->position();
  if (!(distance_xy(p, q) < hero_atk_dis)) return;
  const float a = std::atan2(q.y - p.y, q.x - p.x) * kRadToDeg;
  const plat::NetworkObject* no = network_object();
  if (no && no->network())
    SendRpc(msg::kSAMM.name, plat::net::Target::All, {plat::net::Value(a)});
  else
    SAMM(a);  // a hero outside any room: this client is the only one
}

void Hero_Status::SAMM(float angel_move) {
  if (!std::isfinite(angel_move)) {
    refused_samm_.error(world().time(), "SAMM for " + entity().name + ": angle " + std::to_string(angel_move) +
                                            " is not a finite number; dropped");
    return;
  }
  if (objAmm.empty()) {
    plat::log_error("SAMM for " + entity().name + ": this kind has no projectile; dropped");
    return;
  }
  plat::Entity* amm = world().Instantiate(objAmm.path, entity().position(), angel_move);
  if (!amm) return;
  if (auto* s = amm->Get<ScrAmm>()) {
    s->player_ref = player_ref;
    s->atk = hero_atk;
  }
  if (auto* rb = amm->Get<plat::Rigidbody>()) {
    const float r = angel_move * kDegToRad;
    rb->set_velocity({std::cos(r) * kProjectileSpeed, std::sin(r) * kProjectileSpeed});
  }
}

void Hero_Status::OnCollisionStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || !player_ref.get()) return;
  const float dt = world().delta_time();
  if (other->tag == tag::kHero) {
    const Hero_Status* h = other->Get<Hero_Status>();
    if (!h || !h->player_ref.get() || h->player_ref == player_ref) return;  // own side
    if (h->hero_type == Scr_Type::heroType::swod && IsMine()) TakeDamage(h->hero_atk * dt, h->player_ref.get());
    show_bar();
  } else if (other->tag == tag::kMonster) {
    const auto& monster_atk = Match_Context::Of(world()).monster_atk;
    if (!IsMine() || !monster_atk) return;
    const std::optional<float> atk = monster_atk(*other);
    if (!atk) return;
    hero_hp -= *atk * dt;
    if (hero_hp <= 0 && !dead) {  // a monster's kill pays no reward
      dead = true;
      die();
    }
    show_bar();
  }
}

void Hero_Status::OnTriggerEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kAmm || other->destroying() || !player_ref.get()) return;
  const ScrAmm* amm = other->Get<ScrAmm>();
  if (!amm || amm->player_ref == player_ref) return;  // own projectiles pass through
  if (IsMine()) TakeDamage(amm->atk, amm->player_ref.get());
  world().Destroy(other);
  show_bar();
}

void Hero_Status::TakeDamage(float amount, plat::Entity* killer) {
  hero_hp -= amount;
  death_check(killer);
}

void Hero_Status::death_check(plat::Entity* killer) {
  if (!(hero_hp <= 0) || dead) return;
  player_kill = killer ? killer->ref() : plat::Ref<plat::Entity>{};
  dead = true;
  // Gone first, then paid: every client weighs the reward against the death it has just seen.
  const plat::NetworkObject* n = network_object();
  const plat::net::NetId id = n ? n->id : plat::net::kNoId;
  die();
  if (killer && !killer->destroying())
    if (Player_Control* k = killer->Get<Player_Control>()) k->SendAddSocreKill(kKillReward, kKillReward, id);
}

void Hero_Status::die() {
  const plat::NetworkObject* n = network_object();
  if (n && n->network())
    n->network()->Destroy(&entity());
  else
    world().Destroy(&entity());
}

void Hero_Status::show_bar() {
  if (ScrCanvasObj* bar = scr_canvasobj.get()) {
    bar->showDelay(1);
    bar->setHP(hero_hp, hero_hpmax);
  }
}

void Hero_Status::OnWriteStream(plat::net::ValueList& out) {
  out.emplace_back(hero_hp);
  out.emplace_back(lock_id);
}

bool Hero_Status::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  using Kind = plat::net::Value::Kind;
  if (at + 2 > values.size() || values[at].kind() != Kind::Float || values[at + 1].kind() != Kind::Int) return false;
  const Stream_Float hp = ReadStreamFloat(values, at, refused_stream_, world().time(), entity().name, stream::kHeroHp);
  if (hp.finite) hero_hp = hp.value;
  lock_id = values[at++].as_int();
  return true;
}

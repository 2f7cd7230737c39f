#include "world/Moster_Status.h"

#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "commander/take_over.h"
#include "guard/stream_float.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/log.h"
#include "platform/world.h"
#include "ui/FollowTarget.h"
#include "ui/ScrCanvasObj.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kRadToDeg = 57.29578f;

// Set, not destroyed, and not on its way out this frame.
plat::Entity* existing(const plat::Ref<plat::Entity>& r) {
  plat::Entity* e = r.get();
  return e && !e->destroying() ? e : nullptr;
}

}  // namespace

Moster_Status::Moster_Status() { take_.Register(*this, &dead); }

float Moster_Status::XLookRotation2D(plat::Vec3 target, plat::Vec3 own) {
  return std::atan2(target.y - own.y, target.x - own.x) * kRadToDeg;
}

void Moster_Status::OnNetworkCreate(const plat::net::ValueList& data) { Setup(data); }

bool Moster_Status::Setup(const plat::net::ValueList& data) {
  using Kind = plat::net::Value::Kind;
  if (data.size() != 2 || data[0].kind() != Kind::Int || data[1].kind() != Kind::Int) {
    left_inert("instantiation data is not [kind, level]");
    return false;
  }
  const int kind = data[0].as_int(), level = data[1].as_int();
  if (!IsLevel(level)) {
    left_inert("level " + std::to_string(level) + " is outside " + std::to_string(kLevelMin) + ".." +
               std::to_string(kLevelMax));
    return false;
  }
  lv = level;
  if (!set_Hero(kind)) {
    lv = 0;
    left_inert("kind " + std::to_string(kind) + " is no hero kind");
    return false;
  }
  idd = kind;
  return true;
}

void Moster_Status::left_inert(const std::string& why) {
  const plat::NetworkObject* n = network_object();
  plat::log_error("monster " + (n ? std::to_string(n->id) : entity().name) + ": " + why + "; monster left inert");
  idd = -1;
  entity().SetActive(false);  // no body, no frames: nothing touches it and it touches nothing
}

bool Moster_Status::set_Hero(int k) {
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  if (!data || k < 0 || static_cast<size_t>(k) >= data->herogame_data.size()) return false;
  const hero_data& h = data->herogame_data[static_cast<size_t>(k)];
  if (plat::SpriteRenderer* s = spr.get()) s->sprite = h.hero_spr;
  // Whole steps of 300 levels: level 299 still has the base hit points.
  const float q = static_cast<float>(lv / kLevelsPerStep);
  hp = hpmax = h.hero_hp + h.hero_hp * q;
  if (plat::UiSlider* s = slider_hp.get()) {
    s->set_max_value(hp);
    s->set_value(hp);
  }
  atk = h.hero_atk + static_cast<float>(lv) * kAtkPerLevel;
  hero_atk_dis = h.hero_atk_dis;
  hero_type = h.hero_type;
  objAmm = h.objAmm;
  return true;
}

void Moster_Status::Awake() {
  Method("setMove", [this] { setMove(); });
  Method("show_danger", [this] { show_danger(); });
}

Moster_Status::Danger Moster_Status::DangerOf(float monster_hp, float monster_atk, float army_hp, float army_dps) {
  if (!(army_dps > 0)) return Danger::deadly;
  if (!(monster_atk > 0)) return Danger::easy;
  const float ours = monster_hp / army_dps, theirs = army_hp / monster_atk;  // seconds to win
  if (ours <= 0.5f * theirs) return Danger::easy;
  if (ours <= 1.5f * theirs) return Danger::even;
  return Danger::deadly;
}

plat::Color Moster_Status::DangerColor(Danger d) {
  switch (d) {
    case Danger::easy: return {0.55f, 1, 0.55f, 1};
    case Danger::even: return {1, 0.9f, 0.35f, 1};
    case Danger::deadly: break;
  }
  return {1, 0.4f, 0.35f, 1};
}

void Moster_Status::show_danger() {
  plat::UiText* t = text_name.get();
  const FollowTarget* f = Match_Context::Of(world()).follow;
  const plat::Entity* me = f ? f->target.get() : nullptr;
  const Player_Control* pc = me && !me->destroying() ? me->Get<Player_Control>() : nullptr;
  if (!t || !pc || !pc->is_mine) return;
  // The army: the commander (it fights nothing itself) and its heroes; a gun hero's damage comes
  // once per shot, every 2 s.
  float army_hp = pc->player_hp, army_dps = 0;
  if (const plat::Entity* box = pc->hero.get())
    for (const plat::Entity* h : box->children())
      if (const auto* hs = h->Get<Hero_Status>()) {
        army_hp += hs->hero_hp;
        army_dps += hs->hero_type == Scr_Type::heroType::gun ? 0.5f * hs->hero_atk : hs->hero_atk;
      }
  t->color = DangerColor(DangerOf(hp, atk, army_hp, army_dps));
}

void Moster_Status::Start() {
  // Position values kept as they are, now local to the monsters' container.
  if (plat::Entity* map = world().FindWithTag(tag::kMapMon)) entity().SetParent(map, false);
  if (auto* a = entity().GetInChildren<plat::Animator>()) anim = a->entity().GetRef<plat::Animator>();
  if (plat::UiText* t = text_name.get()) t->text = "LV" + std::to_string(lv);
  InvokeRepeating("show_danger", 0, kDangerPeriod);
}

void Moster_Status::setMove() {
  player_lockHero = {};
  move_bool = false;
  if (plat::Animator* a = anim.get()) a->SetBool(anim::kAtk, false);
}

void Moster_Status::burst(float seconds) {
  if (IsInvoking("setMove")) return;
  if (plat::Animator* a = anim.get()) a->SetBool(anim::kAtk, true);
  Invoke("setMove", seconds);
}

void Moster_Status::take_over_for(const plat::Entity& e) {
  const plat::NetworkObject* own = network_object();
  if (!own || !own->network() || !own->is_mine()) return;
  const plat::NetworkObject* theirs = e.GetInParent<plat::NetworkObject>();
  if (!theirs || !theirs->network()) return;
  const plat::net::PlayerNumber to = theirs->owner();
  // This client's own attackers need no hand-over: it decides for the monster already.
  const plat::net::Player* me = own->network()->client().local_player();
  if (to == plat::net::kRoom || (me && to == me->number)) return;
  Take_Over::HandOver(*this, to);
}

bool Moster_Status::attacker_is_mine(const plat::Entity& attacker) {
  const auto* n = attacker.GetInParent<plat::NetworkObject>();
  return !n || !n->network() || n->is_mine();
}

void Moster_Status::OnOwnerChanged(plat::net::PlayerNumber) {
  if (!IsMine()) return;
  // The hits this client's projectiles made while the hand-over was on its way count now, once.
  const float now = world().time();
  std::vector<Owed_Hit> owed;
  owed.swap(owed_hits_);
  for (const Owed_Hit& h : owed) {
    if (dead || now - h.at > kOwedKeep || now < h.at) continue;
    hp -= h.atk;
    death_check(existing(h.shooter));
  }
  show_hp();
}

void Moster_Status::FixedUpdate() {
  if (!move_bool || !IsMine()) return;
  plat::Entity* target = existing(player_lock);
  if (!target) target = existing(player_lockHero);
  if (!target) return;
  const plat::Vec3 here = entity().position(), to = target->position();
  const plat::Vec2 d = to.xy() - here.xy();
  const float len = d.length();
  const float step = kChaseSpeed * world().delta_time();
  plat::Vec3 next{to.x, to.y, here.z};  // close enough: arrive, never pass it
  if (len > step && len > 1e-6f) next = {here.x + d.x * (step / len), here.y + d.y * (step / len), here.z};
  entity().set_position(next);
  entity().set_rotation(XLookRotation2D(to, next));
}

void Moster_Status::LateUpdate() {
  if (plat::Entity* c = canvasObj.get()) UprightBar(*c, entity());
}

void Moster_Status::OnCollisionEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->destroying()) return;
  if (other->tag == tag::kHero) {
    take_over_for(*other);
    // The controller may not see the touch where its copy of the hero trails: the toucher asks too.
    if (attacker_is_mine(*other)) take_.Ask(*this, *other);
  }
  player_lock = other->ref();
  move_bool = true;
  burst(kTouchBurst);
}

void Moster_Status::OnCollisionStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kHero || other->destroying()) return;
  const Hero_Status* h = other->Get<Hero_Status>();
  if (!h) return;
  plat::Entity* commander = existing(h->player_ref);
  if (!IsMine() && attacker_is_mine(*other)) take_.Ask(*this, *other);
  player_lock = other->ref();
  player_lockHero = commander ? commander->ref() : plat::Ref<plat::Entity>{};
  move_bool = true;
  burst(kHeroBurst);
  // A hit counts on the attacker's own client only, once it decides for the monster.
  if (h->hero_type == Scr_Type::heroType::swod && IsMine() && attacker_is_mine(*other)) {
    hp -= h->hero_atk * world().delta_time();
    death_check(commander);
  }
  show_hp();
}

void Moster_Status::OnTriggerEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  // Projectiles hit the body; the reach volume around it is for the commanders it touches.
  if (!other || other->tag != tag::kAmm || other->destroying()) return;
  if (c.self_collider && c.self_collider->is_trigger()) return;
  const ScrAmm* amm = other->Get<ScrAmm>();
  plat::Entity* shooter = amm ? existing(amm->player_ref) : nullptr;
  if (!shooter) return;
  player_lock = shooter->ref();
  move_bool = true;
  burst(kTouchBurst);
  // Every client flies its own copy of the projectile; the hit counts on the shooter's client
  // alone. The controller hands the monster to another player's shooter; the shooter's client
  // holds its hit until the hand-over arrives.
  if (!attacker_is_mine(*shooter)) {
    take_over_for(*shooter);
  } else if (IsMine()) {
    hp -= amm->atk;
    death_check(shooter);
  } else if (!dead) {
    const float now = world().time();
    std::erase_if(owed_hits_, [&](const Owed_Hit& h) { return now - h.at > kOwedKeep || now < h.at; });
    if (owed_hits_.size() < kOwedMax) owed_hits_.push_back({amm->atk, shooter->ref(), now});
  }
  show_hp();
  world().Destroy(other);
}

void Moster_Status::death_check(plat::Entity* killer) {
  if (!(hp <= 0) || dead) return;
  player_kill = killer ? killer->ref() : plat::Ref<plat::Entity>{};
  dead = true;
  // Gone first, then paid: every client weighs the reward against the death it has just seen.
  const plat::NetworkObject* n = network_object();
  const plat::net::NetId id = n ? n->id : plat::net::kNoId;
  if (n && n->network())
    n->network()->Destroy(&entity());
  else
    world().Destroy(&entity());
  if (killer && !killer->destroying()) {
    // The kind unlocks on this client only: it decided the death, for its own attacker.
    if (const auto& add = Match_Context::Of(world()).links.addHero) add(idd);
    if (Player_Control* k = killer->Get<Player_Control>())
      k->SendAddSocreKill(lv + kRewardOverLevel, lv + kRewardOverLevel, id);
  }
}

void Moster_Status::show_hp() {
  if (plat::UiSlider* s = slider_hp.get()) s->set_value(hp);
}

void Moster_Status::OnWriteStream(plat::net::ValueList& out) { out.emplace_back(hp); }

bool Moster_Status::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  const Stream_Float v = ReadStreamFloat(values, at, refused_stream_, world().time(), entity().name, stream::kHp);
  if (!v.present) return false;
  if (!v.finite) return true;
  hp = v.value;
  show_hp();
  return true;
}

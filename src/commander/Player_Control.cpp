#include "commander/Player_Control.h"

#include "commander/Hero_Status.h"
#include "guard/stream_float.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"
#include "ui/FollowTarget.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;

// Touch controls, as the touch layer names them in the input: joystick "Move" (held while active,
// with its two axes) and button "Atk".
constexpr const char* kMoveActive = "Move";
constexpr const char* kMoveX = "Move Horizontal";
constexpr const char* kMoveY = "Move Vertical";
constexpr const char* kAtk = "Atk";

// Kill rewards: a hero's, a commander's, and a monster's (level + 10) over its levels.
constexpr int kHeroReward = 10, kCommanderReward = 1000;
constexpr int kMonsterLevelMin = 30, kMonsterLevelMax = 999;
constexpr int kMonsterRewardOverLevel = 10;  // a monster of level L pays L + 10

// This player's minimap dot: its size over the others', and its white ring's over the dot.
constexpr float kOwnDotScale = 1.6f;
constexpr float kOwnRingScale = 1.35f;

// Normalised linear interpolation between two rotations about z, by factor t (0..1), the shorter
// way round. Angles in degrees.
float nlerp_z(float from_deg, float to_deg, float t) {
  float aw = std::cos(from_deg * 0.5f * kDegToRad), az = std::sin(from_deg * 0.5f * kDegToRad);
  float bw = std::cos(to_deg * 0.5f * kDegToRad), bz = std::sin(to_deg * 0.5f * kDegToRad);
  if (aw * bw + az * bz < 0) {
    bw = -bw;
    bz = -bz;
  }
  const float w = aw + (bw - aw) * t, z = az + (bz - az) * t;
  return 2 * std::atan2(z, w) * kRadToDeg;
}

}  // namespace

Commander_Links& Player_Control::links() const { return Match_Context::Of(world()).links; }

void Player_Control::Awake() {
  Method("War_ATK", [this] { War_ATK(); });
  Method("re_dis", [this] { re_dis(); });
  Method("GetReInComes", [this] { GetReInComes(); });
  Rpc(msg::kAddSocreKill.name, msg::kAddSocreKill.kinds(), [this](const plat::net::ValueList& a, const Message& m) {
    if (const std::string why = RewardRefusal(a[0].as_int(), a[1].as_int(), a[2].as_int(), m.sender); !why.empty()) {
      refused_rewards_.error(world().time(), "AddSocreKill(" + std::to_string(a[0].as_int()) + ", " +
                                                 std::to_string(a[1].as_int()) + ", " + std::to_string(a[2].as_int()) +
                                                 ") for " + entity().name + " from player " + std::to_string(m.sender) +
                                                 ": " + why + "; refused");
      return;
    }
    AddSocreKill(a[0].as_int(), a[1].as_int());
  });
}

void Player_Control::OnNetworkCreate(const plat::net::ValueList&) {
  // Commanders never change owner: who owns this copy, and the owner's name and colour, are read
  // once here, from the owning player's properties (relayed ahead of the creation record).
  const plat::NetworkObject* n = network_object();
  if (!n || !n->network()) return;
  is_mine = n->is_mine();
  const plat::net::Player* owner = n->network()->client().player(n->owner());
  owner_nickname = owner ? owner->nickname : std::string();
  owner_color = owner ? owner->property(prop::kColor).as_int(0) : 0;
}

void Player_Control::OnWriteStream(plat::net::ValueList& out) { out.emplace_back(player_hp); }

bool Player_Control::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  // A value that is not finite is passed over, so the hero position text after it is still read.
  const Stream_Float hp = ReadStreamFloat(values, at, refused_stream_, world().time(), entity().name,
                                          stream::kPlayerHp);
  if (!hp.present) return false;
  if (hp.finite) player_hp = hp.value;
  return true;
}

void Player_Control::SendAddSocreKill(int gold_reward, int score, plat::net::NetId dead_id) {
  const plat::NetworkObject* n = network_object();
  if (n && n->network()) {
    SendRpc(msg::kAddSocreKill.name, plat::net::Target::All,
            {plat::net::Value(std::int32_t{gold_reward}), plat::net::Value(std::int32_t{score}),
             plat::net::Value(std::int32_t{dead_id})});
    return;
  }
  AddSocreKill(gold_reward, score);
}

std::string Player_Control::RewardRefusal(int gold_reward, int score, plat::net::NetId dead_id,
                                          plat::net::PlayerNumber sender) {
  if (!IsKillReward(gold_reward, score)) return "no death pays this reward";
  const plat::NetworkObject* own = network_object();
  plat::Network* net = own ? own->network() : nullptr;
  if (!net) return {};
  plat::Network::Departed* d = net->FindDeparted(dead_id);
  if (!d) return "this client saw no death of entity " + std::to_string(dead_id);
  if (d->claimed) return "the death of entity " + std::to_string(dead_id) + " is paid already";
  if (d->controller != sender) return "the sender did not decide for entity " + std::to_string(dead_id);
  int pays = 0;
  if (d->path == path::kPlayer) {
    pays = kCommanderReward;
  } else if (d->path == path::kHero) {
    pays = kHeroReward;
  } else if (d->path == path::kMonster) {
    if (d->data.size() == 2 && d->data[1].kind() == plat::net::Value::Kind::Int)
      pays = d->data[1].as_int() + kMonsterRewardOverLevel;
  }
  if (pays == 0) return "entity " + std::to_string(dead_id) + " (" + d->path + ") pays no reward";
  if (pays != gold_reward) return "entity " + std::to_string(dead_id) + " pays " + std::to_string(pays);
  // A player is not paid for its own hero's or commander's death.
  if (d->path != path::kMonster && d->creator == own->creator())
    return "entity " + std::to_string(dead_id) + " was the killer's own";
  d->claimed = true;
  return {};
}

void Player_Control::Start() {
  plat::World& w = world();
  // 1. Camera, name, attack flag.
  if (plat::Camera* main = plat::Camera::Main(w)) cam = main->entity().ref();
  player_name = owner_nickname;
  not_atk = false;
  // 2-3. Colour from the palette, on the overhead bar with the name, and on the minimap dot.
  if (ScrCanvasObj* bar = canvasUI.get())
    if (plat::UiText* t = bar->txt_name.get()) t->text = player_name;
  apply_color();
  // 3b. This player's own minimap dot larger, on a white ring, so it is found at a glance among
  // the others.
  if (plat::Entity* dot = entity().Find("MapDot"))
    if (auto* r = dot->Get<plat::SpriteRenderer>()) {
      if (is_mine && !dot->Find("MapRing")) {
        r->size = {r->size.x * kOwnDotScale, r->size.y * kOwnDotScale};
        plat::Entity* ring = w.Create("MapRing", dot);
        ring->layer = dot->layer;
        auto* rr = ring->Add<plat::SpriteRenderer>();
        rr->sprite = r->sprite;
        rr->color = {1, 1, 1, 1};
        rr->size = {r->size.x * kOwnRingScale, r->size.y * kOwnRingScale};
        rr->sort_order = r->sort_order - 1;  // behind the dot: a white edge around it
      }
    }
  // 4. Body and maximum health.
  rb2D = entity().GetRef<plat::Rigidbody>();
  player_hpmax = player_hp;

  if (is_mine) {
    if (plat::Entity* m = w.FindWithTag(tag::kCamMap)) camMap = m->ref();
    if (plat::System::is_mobile()) {
      Control_PC = false;
    } else {
      if (plat::Entity* c = w.FindWithTag(tag::kUIControlPlayer)) c->SetActive(false);
      Control_PC = true;
    }
    plat::Prefs& prefs = w.prefs();
    if (prefs.GetInt(pref::kReward, 0) == 1) {
      prefs.SetInt(pref::kReward, 0);
      for (int k = 0; k <= 14; ++k)
        if (links().addHero) links().addHero(k);
      food = wood = ston = gold = 500;
    }
    if (prefs.GetInt(pref::kTest, 0) == 1) {
      for (int k = 0; k <= 25; ++k)
        if (links().addHero) links().addHero(k);
      food = wood = ston = gold = 99999;
    }
    entity().layer = plat::Layers::Index(layer::kHeroMe);
    if (FollowTarget* f = Match_Context::Of(w).follow) f->target = entity().ref();
    if (links().set_ui_player) links().set_ui_player(&entity());
    if (plat::Entity* make = w.Instantiate(path::kMake, {}, 0)) make->SetParent(&entity(), false);
    InvokeRepeating("War_ATK", 4, 2);
    GetReInComes();
  } else if (plat::Rigidbody* rb = rb2D.get()) {
    // A remote copy follows its owner; nothing pushes it here.
    rb->set_type(plat::Rigidbody::Type::fixed);
  }
  setCicle();
  InvokeRepeating("re_dis", 1, 2);
}

namespace {

// A bar's tinted image: child 0 / 0 / 1 of its canvas (commander and hero bars alike).
plat::UiImage* bar_tint(ScrCanvasObj& bar) {
  plat::Entity* e = bar.entity().child(0);
  e = e ? e->child(0) : nullptr;
  e = e ? e->child(1) : nullptr;
  return e ? e->GetInChildren<plat::UiImage>() : nullptr;
}

}  // namespace

void Player_Control::apply_color() {
  if (const Scr_GameData* data = Match_Context::Of(world()).Catalogue()) {
    if (owner_color >= 0 && static_cast<std::size_t>(owner_color) < data->color.size())
      color = data->color[static_cast<std::size_t>(owner_color)];
  }
  // The overhead bar's name and its tinted image, and the bars of the heroes already recruited.
  if (ScrCanvasObj* bar = canvasUI.get()) {
    if (plat::UiText* t = bar->txt_name.get()) t->color = color;
    if (plat::UiImage* img = bar_tint(*bar)) img->color = color;
  }
  if (plat::Entity* box = hero.get())
    for (plat::Entity* h : box->children())
      if (auto* hs = h->Get<Hero_Status>())
        if (ScrCanvasObj* bar = hs->scr_canvasobj.get())
          if (plat::UiImage* img = bar_tint(*bar)) img->color = color;
  if (plat::Entity* dot = entity().Find("MapDot"))
    if (auto* r = dot->Get<plat::SpriteRenderer>()) r->color = color;
}

void Player_Control::follow_owner_color() {
  const plat::NetworkObject* n = network_object();
  if (!n || !n->network()) return;
  const plat::net::Player* owner = n->network()->client().player(n->owner());
  if (!owner) return;
  const int c = owner->property(prop::kColor).as_int(owner_color);
  if (c == owner_color) return;
  owner_color = c;
  apply_color();
}

bool Player_Control::attack_input() const {
  const plat::Input& in = world().input();
  const bool fire = in.GetButton("Fire1") && !in.GetButton(kMoveActive) && !in.pointer_over_ui() && !not_atk;
  return fire || in.GetButton(kAtk);
}

void Player_Control::FixedUpdate() {
  if (!is_mine) return;
  plat::World& w = world();
  const plat::Input& in = w.input();
  const float dt = w.delta_time();

  // 1. The minimap camera works for one step after each tick.
  if (plat::Entity* m = camMap.get(); m && m->active_self()) m->SetActive(false);

  // 2-3. Attack: each hero locks onto the detected entity nearest to it.
  const bool attacking = attack_input();
  if (plat::Animator* a = anim.get()) a->SetBool(anim::kAtk, attacking);
  if (attacking) {
    plat::Sensor* s = sensor.get();
    plat::Entity* box = hero.get();
    if (s && box && links().set_lock_id) {
      // What Sensor::Nearest finds for each hero, with the detected entities and their positions
      // read once for all the heroes: the first of the nearest, in the sensor's order.
      lock_candidates_.clear();
      for (plat::Entity* e : s->detected()) lock_candidates_.push_back({e->position().xy(), e});
      if (!lock_candidates_.empty())
        for (plat::Entity* h : box->children()) {
          const plat::Vec2 point = h->position().xy();
          plat::Entity* best = nullptr;
          float best_d2 = 0;
          for (const auto& [at, e] : lock_candidates_) {
            const plat::Vec2 d = at - point;
            const float d2 = d.x * d.x + d.y * d.y;
            if (!best || d2 < best_d2) {
              best = e;
              best_d2 = d2;
            }
          }
          links().set_lock_id(*h, *best);
        }
    }
  }

  // 4. Movement input; an active joystick replaces the keys.
  float h = in.GetAxis("Horizontal"), v = in.GetAxis("Vertical");
  if (in.GetButton(kMoveActive)) {
    h = in.GetAxis(kMoveX);
    v = in.GetAxis(kMoveY);
  }

  // 5. Move towards position + (h, v) by at most dt × player_speed.
  const plat::Vec3 p = entity().position();
  const float len = std::sqrt(h * h + v * v);
  const float max_step = dt * player_speed;
  plat::Vec3 np = p;
  if (len > 0) {
    const float k = len <= max_step ? 1.f : max_step / len;
    np = {p.x + h * k, p.y + v * k, p.z};
    entity().set_position(np);
  }

  // 6. Aim angle, degrees.
  float aim = 0;
  if (Control_PC && in.pointer_over_ui()) {
    aim = entity().rotation();  // a pointer on a panel points at the panel, not into the field
  } else if (Control_PC) {
    const plat::Vec2 ptr = in.pointer_world();
    aim = std::atan2(ptr.y - np.y, ptr.x - np.x) * kRadToDeg;
  } else {
    aim = std::atan2(v, h) * kRadToDeg;
  }

  // 7. Turn a part of the way, factor dt × 10.
  const float t = std::clamp(dt * 10.f, 0.f, 1.f);
  entity().set_rotation(nlerp_z(entity().rotation(), aim, t));
}

void Player_Control::LateUpdate() {
  // 0. Two players who joined together may have drawn one colour; the later one draws again (the
  // match controller), and its commander takes the new colour on every client.
  follow_owner_color();
  // 1. The rings keep one orientation in the world.
  if (plat::Entity* box = hero.get()) box->set_rotation(0);
  // 2. The bar: health, then level and one unit below.
  if (ScrCanvasObj* bar = canvasUI.get()) {
    bar->setHP(player_hp, player_hpmax);
    UprightBar(bar->entity(), entity());
  }
  // 3. Arena bounds.
  plat::Vec3 p = entity().position();
  const plat::Vec3 clamped{std::clamp(p.x, -kArenaHalf, kArenaHalf), std::clamp(p.y, -kArenaHalf, kArenaHalf), p.z};
  if (!(clamped == p)) entity().set_position(clamped);
}

void Player_Control::War_ATK() {
  food += 1;
  wood += 1;
  ston += 1;
  player_hp += 5;
  if (plat::Entity* m = camMap.get()) m->SetActive(true);
  if (player_hp > player_hpmax) player_hp = player_hpmax;
  if (plat::Sensor* s = sensor.get()) s->Pulse();
}

void Player_Control::GetReInComes() {
  plat::Entity* homes = world().FindWithTag(tag::kHomeMe);
  heroMax = 5 * (homes ? homes->child_count() : 0) + 5;
}

bool Player_Control::IsKillReward(int gold_reward, int score) {
  if (gold_reward != score) return false;
  return gold_reward == kHeroReward || gold_reward == kCommanderReward ||
         (gold_reward >= kMonsterLevelMin + 10 && gold_reward <= kMonsterLevelMax + 10);
}

void Player_Control::AddSocreKill(int gold_reward, int score) {
  if (!IsKillReward(gold_reward, score)) {
    refused_rewards_.error(world().time(), "AddSocreKill(" + std::to_string(gold_reward) + ", " +
                                               std::to_string(score) + ") for " + entity().name +
                                               ": no death pays this reward; refused");
    return;
  }
  const float g = static_cast<float>(2 * gold_reward);
  food += g;
  wood += g;
  ston += g;
  player_score += score;
  ++kills;
}

void Player_Control::re_dis() {
  plat::Entity* box = hero.get();
  plat::Entity* c = cam.get();
  if (!box || !c) return;
  const plat::Vec3 d = entity().position() - c->position();
  const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  box->SetActive(!(dist > kCullDistance));
}

void Player_Control::setCicle() {
  int i = 0, j = 0, k = 1;
  float a = 0;
  while (i < kSlots) {
    if (j != 0 && j % (5 * k) == 0) {
      ++k;
      j = 0;
      a = (k % 2 == 0) ? 45.f : 0.f;
    }
    const float r = static_cast<float>(2 * k + 1);
    vector3_Cicle[static_cast<std::size_t>(i)] = {std::sin(a * kDegToRad) * r, std::cos(a * kDegToRad) * r, 0};
    ++i;
    ++j;
    a += 360.f / static_cast<float>(5 * k);
  }
}

void Player_Control::OnTriggerStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || !links().attacker) return;
  const float dt = world().delta_time();
  if (other->tag == tag::kHero) {
    const auto a = links().attacker(*other);
    if (!a || a->commander == &entity()) return;  // own heroes are ignored
    if (a->sword && is_mine) TakeDamage(a->atk * dt, a->commander);
  } else if (other->tag == tag::kAmm) {
    const auto a = links().attacker(*other);
    if (!a || a->commander == &entity()) return;  // own projectiles pass through
    if (is_mine) TakeDamage(a->atk, a->commander);
    world().Destroy(other);
  } else if (other->tag == tag::kMonster) {
    if (!is_mine) return;
    if (const auto a = links().attacker(*other)) TakeDamage(a->atk * dt, nullptr);
  }
}

void Player_Control::TakeDamage(float amount, plat::Entity* killer) {
  player_hp -= amount;
  death_check(killer);
}

void Player_Control::death_check(plat::Entity* killer) {
  if (!(player_hp <= 0) || dead) return;
  player_kill = killer ? killer->ref() : plat::Ref<plat::Entity>{};
  dead = true;
  // Gone first (the clean-up of this player's entities), then paid: every client weighs the
  // reward against the death it has just seen.
  const plat::NetworkObject* n = network_object();
  const plat::net::NetId id = n ? n->id : plat::net::kNoId;
  if (links().player_dead) links().player_dead();
  if (killer && !killer->destroying())
    if (Player_Control* k = killer->Get<Player_Control>()) k->SendAddSocreKill(kCommanderReward, kCommanderReward, id);
}

#include "platform/physics_world.h"

#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace plat {
namespace {
constexpr float kDegToRad = 0.017453292519943295f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kSyncTolerance = 1e-5f;
constexpr float kArrivedTolerance = 1e-4f;  // world units (and radians) a swept body may miss by
constexpr float kCarryLimit = 2.f;          // world units per step: farther moves are teleports
constexpr float kCarryTurnLimit = 90.f;     // degrees per step

struct LayerTable {
  std::array<std::string, 16> names{"Default"};
  int count = 1;
};
LayerTable& layers() {
  static LayerTable t;
  return t;
}

Collider* collider_of(b2Fixture* f) { return reinterpret_cast<Collider*>(f->GetUserData().pointer); }

bool is_on(const Component* c) {
  return c->enabled() && c->entity().active_in_hierarchy() && !c->entity().destroying();
}

b2BodyType b2type(Rigidbody::Type t) {
  switch (t) {
    case Rigidbody::Type::dynamic: return b2_dynamicBody;
    case Rigidbody::Type::kinematic: return b2_kinematicBody;
    // A static body that game code moves (a remote copy following its owner) is swept there
    // like a kinematic one; Box2D treats both alike in contacts: they meet only dynamic bodies.
    case Rigidbody::Type::fixed: return b2_kinematicBody;
  }
  return b2_dynamicBody;
}

bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// An angle in radians brought into [-pi, pi] (the shorter way round). Nearly every body's turn in
// a step is already there, and for those remainder gives the angle back unchanged: the library
// call is made only for the others.
float shorter_turn(float radians) {
  return std::fabs(radians) <= kTwoPi * 0.5f ? radians : std::remainder(radians, kTwoPi);
}

// Box2D asserts (or, built without asserts, spreads the NaN to every body it touches) on a
// placement or speed that is not a number: such a one from game code is never passed on.
bool finite_placement(const Entity& e) {
  const Vec3 p = e.position();
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(e.rotation());
}

// Once per body, so a fault that repeats every step logs one line.
void warn_not_finite(const Entity& e, bool& warned, const char* what) {
  if (warned) return;
  warned = true;
  log_error("physics: " + std::string(what) + " of " + e.name + " is not finite; its body keeps its last one");
}

b2Body* make_body(b2World& w, b2BodyType type, const Entity& e, bool fixed_rotation, float damping) {
  b2BodyDef def;
  def.type = type;
  const Vec3 p = e.position();
  def.position.Set(p.x, p.y);
  def.angle = e.rotation() * kDegToRad;
  def.fixedRotation = fixed_rotation;
  def.linearDamping = damping;
  def.gravityScale = 0;
  return w.CreateBody(&def);
}
}  // namespace

namespace Layers {
int Index(std::string_view name) {
  LayerTable& t = layers();
  for (int i = 0; i < t.count; ++i)
    if (t.names[static_cast<size_t>(i)] == name) return i;
  if (t.count == static_cast<int>(t.names.size())) {
    log_error("layers: no room for layer \"" + std::string(name) + "\" (16 at most)");
    return -1;
  }
  t.names[static_cast<size_t>(t.count)] = std::string(name);
  return t.count++;
}
std::string_view Name(int index) {
  const LayerTable& t = layers();
  if (index < 0 || index >= t.count) return {};
  return t.names[static_cast<size_t>(index)];
}
}  // namespace Layers

LayerMask mask_of(std::initializer_list<std::string_view> layer_names) {
  LayerMask m = 0;
  for (auto n : layer_names) m |= mask_of(Layers::Index(n));
  return m;
}

// ---------------------------------------------------------------- components

Rigidbody::~Rigidbody() = default;

void Rigidbody::set_type(Type t) {
  type_ = t;
  if (body_) body_->SetType(b2type(t));
}
Vec2 Rigidbody::velocity() const {
  if (!body_) return pending_velocity_;
  const b2Vec2 v = body_->GetLinearVelocity();
  return {v.x, v.y};
}
void Rigidbody::set_velocity(Vec2 v) {
  if (!finite(v)) return warn_not_finite(entity(), warned_not_finite_, "the velocity");
  pending_velocity_ = v;
  if (body_) body_->SetLinearVelocity({v.x, v.y});
}
float Rigidbody::angular_velocity() const { return body_ ? body_->GetAngularVelocity() * kRadToDeg : pending_angular_; }
void Rigidbody::set_angular_velocity(float dps) {
  if (!std::isfinite(dps)) return warn_not_finite(entity(), warned_not_finite_, "the angular velocity");
  pending_angular_ = dps;
  if (body_) body_->SetAngularVelocity(dps * kDegToRad);
}
void Rigidbody::MovePosition(Vec2 p) {
  if (!finite(p)) return warn_not_finite(entity(), warned_not_finite_, "the position moved to");
  has_move_ = true;
  move_to_ = p;
}

Collider* Collider::Circle(Entity& e, float radius, bool trigger, Vec2 offset) {
  return e.Add<Collider>(Shape::circle, Vec2{radius, radius}, trigger, offset);
}
Collider* Collider::Box(Entity& e, Vec2 size, bool trigger, Vec2 offset) {
  return e.Add<Collider>(Shape::box, size, trigger, offset);
}
Collider::~Collider() = default;
void Collider::set_trigger(bool t) {
  if (t == trigger_) return;
  trigger_ = t;
  if (fixture_) fixture_->SetSensor(t);
}
void Collider::OnEnabledChanged() { entity().world().physics().mark_dirty(this); }

// ---------------------------------------------------------------- the Box2D world

Physics::Physics() : b2_(std::make_unique<b2World>(b2Vec2(0, 0))) {
  masks.fill(0xFFFF);
  b2_->SetContactListener(this);
  // Units move well under their own size per 0.02 s step, so no body tunnels without it; it
  // would cost a time-of-impact pass for every dynamic body touching a static or kinematic one.
  b2_->SetContinuousPhysics(false);
}

Physics::~Physics() {
  shutting_down = true;
  b2_->SetContactListener(nullptr);
}

void Physics::add(Rigidbody* rb) {
  rb->slot_ = static_cast<std::uint32_t>(bodies_.size());
  bodies_.push_back({rb, &rb->entity()});
  mark_entity_dirty(rb->entity());
}
void Physics::add(Collider* c) { attend(c); }

// The rigid bodies' own slot numbers are not rewritten (that would visit every one of them):
// closing gaps only moves slots towards the front, so each number stays an upper bound of its
// slot, where a removal starts looking.
void Physics::close_gone_bodies() {
  std::erase_if(bodies_, [](const BodySlot& s) { return s.rb == nullptr; });
  gone_bodies_ = 0;
}

void Physics::attend(Collider* c) {
  if (c->queued_) return;
  c->queued_ = true;
  attention_.push_back(c);
}

void Physics::mark_dirty(Collider* c) {
  c->dirty_ = true;
  attend(c);
}

void Physics::mark_entity_dirty(Entity& e) {
  for (auto& comp : e.components())
    if (auto* c = component_cast<Collider>(comp.get())) mark_dirty(c);
}

void Physics::attend_entity(Entity& e) {
  for (auto& comp : e.components())
    if (auto* c = component_cast<Collider>(comp.get())) attend(c);
}

void Physics::remove(Component* comp) {
  if (auto* c = component_cast<Collider>(comp)) {
    if (!shutting_down) {
      if (c->fixture_ && c->fixture_->GetBody() != c->own_static_) c->fixture_->GetBody()->DestroyFixture(c->fixture_);
      if (c->own_static_) b2_->DestroyBody(c->own_static_);
    }
    c->fixture_ = nullptr;
    c->own_static_ = nullptr;
    if (c->queued_) attention_.erase(std::remove(attention_.begin(), attention_.end(), c), attention_.end());
    c->queued_ = false;
  } else if (auto* rb = component_cast<Rigidbody>(comp)) {
    if (!shutting_down && rb->body_) {
      // Fixtures of colliders on this body go with it; only the entity's own colliders use it.
      for (const auto& other : rb->entity().components())
        if (auto* col = component_cast<Collider>(other.get());
            col && col->fixture_ && col->fixture_->GetBody() == rb->body_) {
          col->fixture_ = nullptr;
          mark_dirty(col);
        }
      b2_->DestroyBody(rb->body_);
    }
    rb->body_ = nullptr;
    for (size_t i = std::min<size_t>(rb->slot_ + size_t{1}, bodies_.size()); i-- > 0;)
      if (bodies_[i].rb == rb) {
        bodies_[i] = BodySlot{nullptr, nullptr};
        ++gone_bodies_;
        break;
      }
  }
}

void Physics::sync_body(BodySlot& s, float dt, bool before_step) {
  Rigidbody* rb = s.rb;
  Entity& e = *s.entity;
  const bool on = is_on(rb);
  if (!s.body) {
    if (!on) return;
    if (!finite_placement(e)) return warn_not_finite(e, rb->warned_not_finite_, "the placement");
    rb->body_ = make_body(*b2_, b2type(rb->type_), e, rb->fixed_rotation, rb->linear_damping);
    rb->body_->SetLinearVelocity({rb->pending_velocity_.x, rb->pending_velocity_.y});
    rb->body_->SetAngularVelocity(rb->pending_angular_ * kDegToRad);
    s.body = rb->body_;
    s.synced_pos = e.position();
    s.synced_rot = e.rotation();
    mark_entity_dirty(e);
  }
  b2Body* b = s.body;  // the same as rb->body_, read from the table
  if (b->IsEnabled() != on) {
    b->SetEnabled(on);
    attend_entity(e);  // its colliders take or drop their fixtures
  }
  if (e.layer != s.seen_layer) {
    s.seen_layer = e.layer;
    attend_entity(e);
  }
  if (!on) return;
  if (b->IsFixedRotation() != rb->fixed_rotation) b->SetFixedRotation(rb->fixed_rotation);
  if (b->GetLinearDamping() != rb->linear_damping) b->SetLinearDamping(rb->linear_damping);
  // Game code moved the entity (or one of its parents): the body follows, unless it was put nowhere.
  const Vec3 p = e.position();
  const float r = e.rotation();
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(r)) {
    warn_not_finite(e, rb->warned_not_finite_, "the placement");
  } else if (std::fabs(p.x - s.synced_pos.x) > kSyncTolerance || std::fabs(p.y - s.synced_pos.y) > kSyncTolerance ||
             std::fabs(r - s.synced_rot) > kSyncTolerance) {
    const b2Vec2 at = b->GetPosition();
    const b2Vec2 d(p.x - at.x, p.y - at.y);
    // The body's angle is kept small, so turning for a long time costs it no precision (a body
    // that stays in place keeps its broad-phase entry: nothing is searched again).
    if (std::fabs(b->GetAngle()) > 2 * kTwoPi) b->SetTransform(at, std::remainder(b->GetAngle(), kTwoPi));
    // The shorter way round: game code may write an angle as -10 or as 350 degrees.
    const float turn = shorter_turn(r * kDegToRad - b->GetAngle());
    if (before_step && !rb->has_move_ && dt > 0 && d.Length() <= kCarryLimit &&
        std::fabs(turn) <= kCarryTurnLimit * kDegToRad) {
      if (!s.carried) {
        const b2Vec2 v = b->GetLinearVelocity();
        s.carry_saved_v = {v.x, v.y};
        s.carry_saved_w = b->GetAngularVelocity();
      }
      s.carried = true;
      // Box2D damps a dynamic body's velocity before it moves it: ask for that much more.
      const float k = b->GetType() == b2_dynamicBody ? (1.f + dt * b->GetLinearDamping()) / dt : 1.f / dt;
      const float kw = b->GetType() == b2_dynamicBody ? (1.f + dt * b->GetAngularDamping()) / dt : 1.f / dt;
      b->SetLinearVelocity({d.x * k, d.y * k});
      b->SetAngularVelocity(turn * kw);
    } else {
      b->SetTransform({p.x, p.y}, r * kDegToRad);
    }
    b->SetAwake(true);
    s.synced_pos = p;
    s.synced_rot = r;
  }
  if (rb->has_move_ && dt > 0) {
    rb->has_move_ = false;
    const b2Vec2 at = b->GetPosition();
    b->SetLinearVelocity({(rb->move_to_.x - at.x) / dt, (rb->move_to_.y - at.y) / dt});
  }
}

void Physics::sync_collider(Collider* c) {
  Entity& e = c->entity();
  const bool on = is_on(c);
  // Rigid bodies coming and going mark their entity's colliders dirty, so a clean collider with
  // a fixture is on the right body and only its layer and (static) placement need a look.
  if (c->dirty_ || on != (c->fixture_ != nullptr)) {
    c->dirty_ = false;
    Rigidbody* rb = e.Get<Rigidbody>();
    b2Body* target = (rb && rb->body_) ? rb->body_ : nullptr;
    c->attached_ = rb;
    if (c->fixture_) {
      if (c->fixture_->GetBody() == c->own_static_) {
        b2_->DestroyBody(c->own_static_);
        c->own_static_ = nullptr;
      } else {
        c->fixture_->GetBody()->DestroyFixture(c->fixture_);
      }
      c->fixture_ = nullptr;
    }
    if (c->own_static_ && target) {
      b2_->DestroyBody(c->own_static_);
      c->own_static_ = nullptr;
    }
    if (!on) return;
    if (!target && rb) {  // its rigid body is not there yet (inactive): its body's sync tells it
      c->dirty_ = true;
      return;
    }
    if (!target) {
      if (!finite_placement(e)) {  // made once it stands somewhere
        c->dirty_ = true;
        return warn_not_finite(e, c->warned_not_finite_, "the placement");
      }
      c->own_static_ = make_body(*b2_, b2_staticBody, e, true, 0);
      target = c->own_static_;
    }
    b2CircleShape circle;
    b2PolygonShape box;
    b2FixtureDef def;
    if (c->shape_ == Collider::Shape::circle) {
      circle.m_radius = c->size_.x;
      circle.m_p.Set(c->offset_.x, c->offset_.y);
      def.shape = &circle;
    } else {
      box.SetAsBox(c->size_.x * 0.5f, c->size_.y * 0.5f, {c->offset_.x, c->offset_.y}, 0);
      def.shape = &box;
    }
    def.isSensor = c->trigger_;
    def.density = rb ? rb->density : 1;
    def.friction = 0.2f;
    def.userData.pointer = reinterpret_cast<uintptr_t>(c);
    const int layer = std::clamp(e.layer, 0, 15);
    def.filter.categoryBits = static_cast<uint16_t>(1u << layer);
    def.filter.maskBits = masks[static_cast<size_t>(layer)];
    c->fixture_ = target->CreateFixture(&def);
    c->fixture_layer_ = e.layer;
  }
  if (!c->fixture_) return;
  if (c->fixture_layer_ != e.layer) {
    const int layer = std::clamp(e.layer, 0, 15);
    b2Filter f;
    f.categoryBits = static_cast<uint16_t>(1u << layer);
    f.maskBits = masks[static_cast<size_t>(layer)];
    c->fixture_->SetFilterData(f);
    c->fixture_layer_ = e.layer;
  }
  if (c->own_static_ && !finite_placement(e)) {
    warn_not_finite(e, c->warned_not_finite_, "the placement");
  } else if (c->own_static_) {
    const Vec3 p = e.position();
    const b2Vec2 at = c->own_static_->GetPosition();
    const float r = e.rotation() * kDegToRad;
    if (std::fabs(p.x - at.x) > kSyncTolerance || std::fabs(p.y - at.y) > kSyncTolerance ||
        std::fabs(r - c->own_static_->GetAngle()) > kSyncTolerance)
      c->own_static_->SetTransform({p.x, p.y}, r);
  }
}

void Physics::sync(bool before_step) {
  if (gone_bodies_ > 0) close_gone_bodies();
  // Bodies and colliders are spread over the heap: the ones a few places ahead (with their
  // entities and Box2D bodies) are asked for while this one is synced.
  const size_t nb = bodies_.size();
  for (size_t i = 0; i < nb; ++i) {
    if (i + 6 < nb) {
      const BodySlot& ahead = bodies_[i + 6];
      __builtin_prefetch(ahead.rb);  // its flags, damping and pending move span two lines
      __builtin_prefetch(reinterpret_cast<const char*>(ahead.rb) + 64);
      __builtin_prefetch(ahead.entity);
      __builtin_prefetch(reinterpret_cast<const char*>(ahead.entity) + 64);
      if (ahead.body) __builtin_prefetch(ahead.body);
    }
    sync_body(bodies_[i], last_dt_, before_step);
  }
  // Colliders leave the list once in place on a rigid body; the others stay for the next sync.
  // (Syncing one may not add to the list: fixtures are made here, not marked.)
  size_t kept = 0;
  for (size_t i = 0; i < attention_.size(); ++i) {
    const size_t na = attention_.size();
    // Most of the list is the world's standing colliders (nodes, buildings), each a visit to a
    // collider and its entity: the ones a few places ahead are asked for first.
    if (i + 8 < na) __builtin_prefetch(attention_[i + 8]);
    if (i + 4 < na) {
      __builtin_prefetch(&attention_[i + 4]->entity());
      if (b2Body* ahead = attention_[i + 4]->own_static_) __builtin_prefetch(ahead);
    }
    Collider* c = attention_[i];
    sync_collider(c);
    if (c->dirty_ || !c->attached_)
      attention_[kept++] = c;
    else
      c->queued_ = false;
  }
  attention_.resize(kept);
}

void Physics::BeginContact(b2Contact* contact) {
  live_.add(contact, {collider_of(contact->GetFixtureA()), collider_of(contact->GetFixtureB()), true});
}

// Gone from the list: one that began and ended within a step (or whose fixture went) reports
// nothing.
void Physics::EndContact(b2Contact* contact) { live_.remove(contact); }

void Physics::dispatch(Collider* a, Collider* b, bool begin) {
  const bool trigger = a->is_trigger() || b->is_trigger();
  const unsigned char hook = trigger ? (begin ? Behaviour::kHookTriggerEnter : Behaviour::kHookTriggerStay)
                                     : (begin ? Behaviour::kHookCollisionEnter : Behaviour::kHookCollisionStay);
  // Both sides hear of a contact that was live when the step ended, even if the first handler
  // destroys the other entity (that takes effect at the end of the frame).
  if (!is_on(a) || !is_on(b)) return;
  for (int side = 0; side < 2; ++side) {
    Collider* self = side == 0 ? a : b;
    Collider* other = side == 0 ? b : a;
    const Contact info{&other->entity(), other, self};
    // Index loop: a handler may add behaviours to its own entity.
    Entity& e = self->entity();
    const auto& behs = e.behaviours();
    unsigned char unheard = 0xFF;
    for (size_t i = 0; i < behs.size(); ++i) {
      Behaviour* beh = behs[i];
      if (!(beh->default_hooks_ & hook) && beh->enabled() && beh->started()) {
        if (trigger)
          begin ? beh->OnTriggerEnter(info) : beh->OnTriggerStay(info);
        else
          begin ? beh->OnCollisionEnter(info) : beh->OnCollisionStay(info);
      }
      unheard &= beh->default_hooks_;  // after the call: a first call may have just told
    }
    e.contact_hooks_unheard_ = unheard;
  }
}

void Physics::step(float dt, FrameProfile* profile) {
  last_dt_ = dt;
  PhaseTimer t(profile);
  sync(true);
  t.lap(&FrameProfile::physics_sync);
  b2_->Step(dt, 8, 3);
  t.lap(&FrameProfile::physics_step);

  // Bodies moved: their entities follow.
  const size_t nb = bodies_.size();
  for (size_t i = 0; i < nb; ++i) {
    if (i + 8 < nb)
      if (b2Body* ahead = bodies_[i + 8].body) __builtin_prefetch(ahead);
    BodySlot& s = bodies_[i];
    b2Body* b = s.body;
    if (!b || !b->IsEnabled() || b->GetType() == b2_staticBody || !b->IsAwake()) continue;
    const b2Vec2 p = b->GetPosition();
    if (s.carried) {
      s.carried = false;
      b->SetLinearVelocity({s.carry_saved_v.x, s.carry_saved_v.y});
      b->SetAngularVelocity(s.carry_saved_w);
      // Swept to where game code put it, and nothing stopped it: the entity is already there.
      if (std::fabs(p.x - s.synced_pos.x) <= kArrivedTolerance &&
          std::fabs(p.y - s.synced_pos.y) <= kArrivedTolerance &&
          std::fabs(shorter_turn(b->GetAngle() - s.synced_rot * kDegToRad)) <= kArrivedTolerance)
        continue;
    }
    Entity& e = *s.entity;
    const Vec3 cur = e.position();
    e.set_position({p.x, p.y, cur.z});
    const b2Rot& q = b->GetTransform().q;  // Box2D has the turn's cosine and sine already
    e.put_world_rotation(b->GetAngle() * kRadToDeg, q.c, q.s);
    s.synced_pos = e.position();
    s.synced_rot = e.rotation();
  }

  // Contacts that began in this step, and those that persist from earlier ones. They are
  // collected first: a handler's query syncs, which may end contacts.
  begins_.clear();
  stay_.clear();
  auto& live = live_.entries();
  const size_t nl = live.size();
  for (size_t k = 0; k < nl; ++k) {
    // The colliders a few contacts ahead, then their entities, are asked for while this one is read.
    if (k + 8 < nl) {
      __builtin_prefetch(live[k + 8].value.a);
      __builtin_prefetch(live[k + 8].value.b);
    }
    if (k + 4 < nl) {  // the first line of an entity, which says which contact hooks it hears
      __builtin_prefetch(&live[k + 4].value.a->entity());
      __builtin_prefetch(&live[k + 4].value.b->entity());
    }
    Live& l = live[k].value;
    if (l.fresh) {
      l.fresh = false;
      begins_.emplace_back(l.a, l.b);
      continue;
    }
    // A persist event goes out unless neither side has a behaviour known to hear it (in a crowd
    // most overlaps are reach volumes touching bodies whose behaviours listen for no such thing).
    const unsigned char hook = l.a->is_trigger() || l.b->is_trigger() ? Behaviour::kHookTriggerStay
                                                                      : Behaviour::kHookCollisionStay;
    if (!(l.a->entity().contact_hooks_unheard_ & hook) || !(l.b->entity().contact_hooks_unheard_ & hook))
      stay_.emplace_back(l.a, l.b);
  }
  // Begin events first, then persist events. Handlers run with Box2D unlocked; colliders live
  // until the end of the frame, so the raw pointers stay valid.
  for (auto& [a, b] : begins_) dispatch(a, b, true);
  for (auto& [a, b] : stay_) dispatch(a, b, false);
  t.lap(&FrameProfile::physics_events);
}

}  // namespace plat

// ---------------------------------------------------------------- queries

namespace plat {
namespace {
class AabbCollect : public b2QueryCallback {
 public:
  std::vector<b2Fixture*> found;
  bool ReportFixture(b2Fixture* f) override {
    found.push_back(f);
    return true;
  }
};

bool layer_in(const Collider* c, LayerMask mask) {
  return c->entity().layer >= 0 && ((mask >> c->entity().layer) & 1u);
}

bool under(const Entity* e, const Entity* root) {
  for (; e; e = e->parent())
    if (e == root) return true;
  return false;
}
}  // namespace

std::vector<CastHit> World::BoxCast(Vec2 center, Vec2 size, float angle_degrees, Vec2 direction, float distance,
                                    LayerMask mask) {
  physics_->sync();
  b2PolygonShape box;
  box.SetAsBox(std::max(size.x * 0.5f, b2_linearSlop), std::max(size.y * 0.5f, b2_linearSlop));
  const b2Transform xf(b2Vec2(center.x, center.y), b2Rot(angle_degrees * kDegToRad));
  const float len = direction.length();
  const Vec2 dir = len > 0 ? direction * (1.f / len) : Vec2{};
  const Vec2 sweep = dir * std::max(0.f, distance);

  b2AABB aabb;
  box.ComputeAABB(&aabb, xf, 0);
  b2AABB moved = aabb;
  moved.lowerBound += b2Vec2(sweep.x, sweep.y);
  moved.upperBound += b2Vec2(sweep.x, sweep.y);
  aabb.Combine(moved);
  AabbCollect q;
  physics_->b2().QueryAABB(&q, aabb);

  std::vector<CastHit> hits;
  for (b2Fixture* f : q.found) {
    Collider* c = collider_of(f);
    if (!layer_in(c, mask) || !is_on(c)) continue;
    const b2Transform& fx = f->GetBody()->GetTransform();
    if (b2TestOverlap(f->GetShape(), 0, &box, 0, fx, xf)) {
      hits.push_back({&c->entity(), c, 0});
      continue;
    }
    if (distance <= 0) continue;
    b2ShapeCastInput in;
    in.proxyA.Set(f->GetShape(), 0);
    in.proxyB.Set(&box, 0);
    in.transformA = fx;
    in.transformB = xf;
    in.translationB.Set(sweep.x, sweep.y);
    b2ShapeCastOutput out;
    if (b2ShapeCast(&out, &in)) hits.push_back({&c->entity(), c, out.lambda * distance});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const CastHit& a, const CastHit& b) { return a.distance < b.distance; });
  return hits;
}

std::vector<Entity*> World::OverlapCircle(Vec2 center, float radius, LayerMask mask, const Entity* exclude) {
  physics_->sync();
  b2CircleShape circle;
  circle.m_radius = radius;
  const b2Transform xf(b2Vec2(center.x, center.y), b2Rot(0));
  b2AABB aabb;
  circle.ComputeAABB(&aabb, xf, 0);
  AabbCollect q;
  physics_->b2().QueryAABB(&q, aabb);
  std::vector<Entity*> out;
  for (b2Fixture* f : q.found) {
    Collider* c = collider_of(f);
    if (!layer_in(c, mask) || !is_on(c)) continue;
    Entity* e = &c->entity();
    if (exclude && under(e, exclude)) continue;
    if (std::find(out.begin(), out.end(), e) != out.end()) continue;
    if (b2TestOverlap(f->GetShape(), 0, &circle, 0, f->GetBody()->GetTransform(), xf)) out.push_back(e);
  }
  return out;
}

}  // namespace plat

#include "platform/entity.h"

#include "platform/log.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plat {

// Degrees counter-clockwise from +x, within -180..180: (0, 1) gives about 90.
float angle_of(Vec2 v) { return std::atan2(v.y, v.x) * 57.29578f; }

Vec2 rotate(Vec2 v, float degrees) {
  const float r = degrees * 0.017453292519943295f;
  const float c = std::cos(r), s = std::sin(r);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// ---------------------------------------------------------------- Component

World& Component::world() const { return entity_->world(); }

void Component::set_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  // Called after the flag changes, so the hook sees the new state; setting the same state again
  // does not reach it.
  OnEnabledChanged();
  if (on)
    if (auto* b = dynamic_cast<Behaviour*>(this); b && !b->started_) entity_->world().pending_start_.push_back(b);
}

// ---------------------------------------------------------------- Behaviour

const Behaviour::NamedMethod* Behaviour::find_method(std::string_view name) const {
  for (const NamedMethod& m : methods_)
    if (m.name == name) return &m;
  return nullptr;
}

void Behaviour::Method(std::string name, std::function<void()> fn) {
  for (NamedMethod& m : methods_)
    if (m.name == name) {
      m.fn = std::move(fn);
      return;
    }
  methods_.push_back({std::move(name), std::move(fn)});
}

bool Behaviour::HasMethod(std::string_view name) const { return find_method(name) != nullptr; }

bool Behaviour::Call(std::string_view name) {
  const NamedMethod* m = find_method(name);
  if (!m) {
    log_error("no method \"" + std::string(name) + "\" on " + entity().name);
    return false;
  }
  auto fn = m->fn;  // the method may replace itself, or add others
  fn();
  return true;
}

void Behaviour::Invoke(std::string_view method, float delay_seconds) {
  World& w = world();
  ++scheduled_;
  w.schedules_.push_back({Ref<Behaviour>(std::static_pointer_cast<Behaviour>(shared_from_this())), std::string(method),
                          w.time_ + std::max(0.f, delay_seconds), -1.f});
  w.schedules_.back().by = this;
}

void Behaviour::InvokeRepeating(std::string_view method, float first_delay_seconds, float period_seconds) {
  World& w = world();
  ++scheduled_;
  w.schedules_.push_back({Ref<Behaviour>(std::static_pointer_cast<Behaviour>(shared_from_this())), std::string(method),
                          w.time_ + std::max(0.f, first_delay_seconds), std::max(0.f, period_seconds)});
  w.schedules_.back().by = this;
}

// The world's schedules are those of every behaviour: one that has none is not searched for, and
// the others' entries are passed over by address. An entry of an owner that is gone, whose
// address a new behaviour took, is not this one's: its reference says so.
bool Behaviour::IsInvoking(std::string_view method) const {
  if (scheduled_ == 0) return false;
  for (const auto& s : world().schedules_)
    if (s.by == this && !s.cancelled && s.method == method && s.owner.alive()) return true;
  return false;
}

bool Behaviour::IsInvoking() const {
  if (scheduled_ == 0) return false;
  for (const auto& s : world().schedules_)
    if (s.by == this && !s.cancelled && s.owner.alive()) return true;
  return false;
}

void Behaviour::CancelInvoke(std::string_view method) {
  if (scheduled_ == 0) return;
  for (auto& s : world().schedules_)
    if (s.by == this && s.method == method && s.owner.alive()) s.cancelled = true;
}

void Behaviour::CancelInvoke() {
  if (scheduled_ == 0) return;
  for (auto& s : world().schedules_)
    if (s.by == this && s.owner.alive()) s.cancelled = true;
}

void Behaviour::SetLateUpdateActive(bool on) {
  if (!on) {
    hooks_off_ |= kHookLate;  // the next late pass drops it
    return;
  }
  hooks_off_ &= static_cast<unsigned char>(~kHookLate);
  if (!(hooks_unlisted_ & kHookLate)) return;  // still in the pass
  hooks_unlisted_ &= static_cast<unsigned char>(~kHookLate);
  world().late_returning_.push_back(this);
}

void Behaviour::SetStepState(const void* first, const void* last) {
  const auto here = reinterpret_cast<std::uintptr_t>(this);
  const auto from = reinterpret_cast<std::uintptr_t>(first), to = reinterpret_cast<std::uintptr_t>(last);
  // Only a span inside the object counts; a long one is asked for by its first lines.
  if (from < here || to <= from || to - here > std::uintptr_t{1} << 16) return;
  constexpr std::uintptr_t kLine = 64, kMaxLines = 4;
  step_offset_ = static_cast<std::uint32_t>(from - here);
  step_lines_ = static_cast<std::uint8_t>(std::min<std::uintptr_t>(kMaxLines, (to - 1) / kLine - from / kLine + 1));
}

void Behaviour::StartRoutine(Routine r) {
  if (r.done()) return;
  World& w = world();
  // Read before r is moved: the initialiser below moves it before reaching the due time.
  const float wait = r.wait();
  w.routines_.push_back({Ref<Behaviour>(std::static_pointer_cast<Behaviour>(shared_from_this())),
                         std::make_unique<Routine>(std::move(r)), w.time_ + wait});
}

// ---------------------------------------------------------------- Entity

void Entity::attach(std::shared_ptr<Component> c) {
  c->entity_ = this;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  if (auto* b = dynamic_cast<Behaviour*>(raw)) {
    b->entity_live_ = active_in_hierarchy_ && !destroying_;
    behaviours_.push_back(b);
    contact_hooks_unheard_ = 0;  // the newcomer may hear any of them
  }
  world_->register_component(raw);
}

void Entity::SetActive(bool on) {
  if (on == active_self_) return;
  active_self_ = on;
  refresh_active(parent_ ? parent_->active_in_hierarchy_ : true);
}

void Entity::refresh_active(bool parent_active) {
  const bool now = parent_active && active_self_;
  const bool changed = now != active_in_hierarchy_;
  active_in_hierarchy_ = now;
  if (changed) refresh_live();
  if (changed && now)
    for (Behaviour* b : behaviours_)
      if (!b->started_) world_->pending_start_.push_back(b);
  for (Entity* ch : children_) ch->refresh_active(now);
}

void Entity::refresh_live() {
  const bool live = active_in_hierarchy_ && !destroying_;
  for (Behaviour* b : behaviours_) b->entity_live_ = live;
}

void Entity::put_local_rotation(float degrees) {
  if (degrees == local_rot_) return;
  // Its cosine and sine wait until a placement is composed from them (a child's, or a point
  // of this entity's): a unit turned every step by game code and again by its copy's smoothing
  // places nothing under it most frames.
  local_rot_ = degrees;
  rot_trig_valid_ = false;
  placement_changed();
}

void Entity::put_local_rotation(float degrees, float c, float s) {
  if (degrees == local_rot_) return;
  local_rot_ = degrees;
  rot_cos_ = c;
  rot_sin_ = s;
  rot_trig_valid_ = true;
  placement_changed();
}

void Entity::local_trig() const {
  if (rot_trig_valid_) return;
  const float r = local_rot_ * 0.017453292519943295f;
  rot_cos_ = std::cos(r);
  rot_sin_ = std::sin(r);
  rot_trig_valid_ = true;
}

// Relies on a rule kept by world_frame: a child's frame is valid only while its parent's is. An
// entity that is already stale thus has no valid frame below it, and the walk can stop there.
void Entity::placement_changed() {
  if (!world_valid_) return;
  world_valid_ = false;
  if (!child_frame_kept_) return;  // no child has composed its placement since: none to visit
  child_frame_kept_ = false;
  for (Entity* ch : children_) ch->placement_changed();
}

const Entity::WorldFrame& Entity::world_frame() const {
  if (world_valid_) return frame_;
  if (!parent_) {
    frame_.pos = local_pos_.xy();
    frame_.z = local_pos_.z;
    frame_.degrees = local_rot_;
  } else {
    const WorldFrame& p = parent_->world_turn();
    parent_->child_frame_kept_ = true;
    frame_.pos = {p.pos.x + local_pos_.x * p.c - local_pos_.y * p.s, p.pos.y + local_pos_.x * p.s + local_pos_.y * p.c};
    frame_.z = p.z + local_pos_.z;
    frame_.degrees = p.degrees + local_rot_;
  }
  world_valid_ = true;
  turn_valid_ = false;
  return frame_;
}

// The parent's frame is the one this entity's was composed from: had it changed since, this
// one would have been marked stale with it.
const Entity::WorldFrame& Entity::world_turn() const {
  world_frame();
  if (turn_valid_) return frame_;
  local_trig();
  if (!parent_) {
    frame_.c = rot_cos_;
    frame_.s = rot_sin_;
  } else {
    const WorldFrame& p = parent_->world_turn();
    frame_.c = p.c * rot_cos_ - p.s * rot_sin_;
    frame_.s = p.s * rot_cos_ + p.c * rot_sin_;
  }
  turn_valid_ = true;
  return frame_;
}

Vec3 Entity::position() const {
  const WorldFrame& w = world_frame();
  return {w.pos.x, w.pos.y, w.z};
}

void Entity::set_position(Vec3 p) {
  if (!parent_) {
    set_local_position(p);
    return;
  }
  const WorldFrame& w = parent_->world_turn();
  const float dx = p.x - w.pos.x, dy = p.y - w.pos.y;  // rotate back by the parent's world rotation
  set_local_position({dx * w.c + dy * w.s, -dx * w.s + dy * w.c, p.z - w.z});
}

float Entity::rotation() const { return world_frame().degrees; }

void Entity::set_rotation(float degrees) {
  if (!parent_) {
    put_local_rotation(degrees);
    return;
  }
  // Upright under a turned parent (overhead bars, every frame): the parent's turn undone, whose
  // cosine and sine the parent already has.
  if (degrees == 0) {
    const WorldFrame& p = parent_->world_turn();
    put_local_rotation(-p.degrees, p.c, -p.s);
  } else {
    put_local_rotation(degrees - parent_->world_frame().degrees);
  }
}

void Entity::put_world_rotation(float degrees, float c, float s) {
  if (!parent_) return put_local_rotation(degrees, c, s);
  // Less the parent's turn: cos(a - b) and sin(a - b) from those of a and b.
  const WorldFrame& p = parent_->world_turn();
  put_local_rotation(degrees - p.degrees, c * p.c + s * p.s, s * p.c - c * p.s);
}

void Entity::set_local_position(Vec3 p) {
  // An unchanged position keeps the cached frames of the whole subtree.
  if (p.x == local_pos_.x && p.y == local_pos_.y && p.z == local_pos_.z) return;
  local_pos_ = p;
  placement_changed();
}
void Entity::set_local_rotation(float degrees) { put_local_rotation(degrees); }

Vec3 Entity::transform_point(Vec3 local) const {
  const WorldFrame& w = world_turn();
  return {w.pos.x + local.x * w.c - local.y * w.s, w.pos.y + local.x * w.s + local.y * w.c, w.z + local.z};
}

void Entity::SetParent(Entity* new_parent, bool keep_world_placement) {
  if (new_parent == parent_) {
    if (parent_) {  // already there: move to the end, as a fresh re-parent would
      auto& sib = parent_->children_;
      sib.erase(std::find(sib.begin(), sib.end(), this));
      sib.push_back(this);
    }
    return;
  }
  // Also catches an entity given itself as parent. A loop in the tree would make world_frame and
  // refresh_active recurse without end.
  for (Entity* p = new_parent; p; p = p->parent_)
    if (p == this) {
      log_error("SetParent: " + name + " cannot go under its own child " + new_parent->name);
      return;
    }
  // Taken before the links change, since afterwards both would be composed with the new parent.
  const Vec3 wp = position();
  const float wr = rotation();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::find(sib.begin(), sib.end(), this));
  }
  parent_ = new_parent;
  if (parent_) parent_->children_.push_back(this);
  // Needed even when the placement is restored below: the setters return early if the local values
  // happen to match, which would leave the frame composed under the old parent.
  placement_changed();
  if (keep_world_placement) {
    set_position(wp);
    set_rotation(wr);
  }
  refresh_active(parent_ ? parent_->active_in_hierarchy_ : true);
}

Entity* Entity::child(int i) const {
  if (i < 0 || i >= child_count()) return nullptr;
  return children_[static_cast<size_t>(i)];
}

int Entity::sibling_index() const {
  if (!parent_) return 0;
  const auto& sib = parent_->children_;
  // Heroes ask for their place every step among tens of siblings: the last answer is checked
  // first, and only a stale one (the list changed) costs a search.
  if (sibling_hint_ < sib.size() && sib[sibling_hint_] == this) return static_cast<int>(sibling_hint_);
  sibling_hint_ = static_cast<size_t>(std::find(sib.begin(), sib.end(), this) - sib.begin());
  return static_cast<int>(sibling_hint_);
}

// All direct children are tested before any grandchild, then each subtree in order. The entity's
// own name is not tested.
Entity* Entity::Find(std::string_view child_name) const {
  for (Entity* ch : children_)
    if (ch->name == child_name) return ch;
  for (Entity* ch : children_)
    if (Entity* e = ch->Find(child_name)) return e;
  return nullptr;
}

bool Entity::SendMessage(std::string_view method) {
  bool any = false;
  // Indexed, with the size read again each round, because a called method may attach components
  // and reallocate the vector; those added are visited too.
  for (size_t i = 0; i < components_.size(); ++i)
    if (auto* b = dynamic_cast<Behaviour*>(components_[i].get()); b && b->HasMethod(method)) {
      b->Call(method);
      any = true;
    }
  return any;
}

}  // namespace plat

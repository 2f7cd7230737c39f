#include "platform/world.h"

#include "platform/log.h"
#include "platform/physics_world.h"
#include "platform/prefs.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace plat {

// ---------------------------------------------------------------- registries

Templates& Templates::Global() {
  static Templates t;
  return t;
}
void Templates::Register(std::string path, Builder build) { builders_[std::move(path)] = std::move(build); }
bool Templates::Has(std::string_view path) const { return builders_.find(path) != builders_.end(); }
const Templates::Builder* Templates::Find(std::string_view path) const {
  auto it = builders_.find(path);
  return it == builders_.end() ? nullptr : &it->second;
}
std::string Templates::NameOf(std::string_view path) {
  // "Hero/Hero0" has its last slash at 4 and gives "Hero0"; a path without a slash is returned
  // whole.
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Scenes& Scenes::Global() {
  static Scenes s;
  return s;
}
void Scenes::Register(std::string name, Builder build) { builders_[std::move(name)] = std::move(build); }
bool Scenes::Has(std::string_view name) const { return builders_.find(name) != builders_.end(); }
const Scenes::Builder* Scenes::Find(std::string_view name) const {
  auto it = builders_.find(name);
  return it == builders_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- world

World::World(Templates& templates, Scenes& scenes)
    : templates_(templates), scenes_(scenes), physics_(std::make_unique<Physics>()) {}

World::~World() {
  physics_->shutting_down = true;
  for (auto& e : entities_)
    if (!e->gone_) {
      e->destroying_ = e->gone_ = true;
      e->refresh_live();
      for (auto& c : e->components_)
        if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->awoken_) b->OnDestroy();
    }
  routines_.clear();
  schedules_.clear();
  entities_.clear();
  physics_.reset();
}

void World::register_component(Component* c) {
  if (auto* rb = component_cast<Rigidbody>(c))
    physics_->add(rb);
  else if (auto* col = component_cast<Collider>(c))
    physics_->add(col);
  if (auto* b = dynamic_cast<Behaviour*>(c)) {
    if (prefab_world_) return;  // template inspection copies never run
    b->order_ = next_order_++;
    behaviours_.push_back(b);
    fixed_behaviours_.push_back(b);
    update_behaviours_.push_back(b);
    late_behaviours_.push_back(b);
    pending_awake_.push_back(b);
    pending_start_.push_back(b);
    if (building_ == 0) awake_pending();
  }
}

void World::awake_pending() {
  // Awake may create more entities; they join the same list.
  for (size_t i = 0; i < pending_awake_.size(); ++i) {
    Behaviour* b = pending_awake_[i];
    if (b->awoken_ || b->entity().destroying_) continue;
    // Set before the call: an Awake that adds a component can re-enter this function, and the flag
    // keeps this behaviour from waking twice. The nested pass handles the rest of the list and
    // clears it, which ends the outer loop.
    b->awoken_ = true;
    b->Awake();
  }
  pending_awake_.clear();
}

void World::start_pending() {
  if (pending_start_.empty()) return;
  // Start may add behaviours, which join the list and also start now.
  for (size_t i = 0; i < pending_start_.size(); ++i) {
    Behaviour* b = pending_start_[i];
    if (b->started_ || !b->awoken_ || !b->enabled() || b->entity().destroying_ || !b->entity().active_in_hierarchy())
      continue;  // an inactive or disabled behaviour starts when it is switched on
    b->started_ = true;
    b->Start();
  }
  pending_start_.erase(std::remove_if(pending_start_.begin(), pending_start_.end(),
                                      [](Behaviour* b) { return b->started_ || b->entity().destroying_; }),
                       pending_start_.end());
  // What is left is inactive or disabled; SetActive / set_enabled queue it again.
  pending_start_.clear();
}

Entity* World::Create(std::string name, Entity* parent) {
  auto e = std::make_shared<Entity>(*this);
  e->name = std::move(name);
  Entity* raw = e.get();
  entities_.push_back(std::move(e));
  if (parent) raw->SetParent(parent, false);
  return raw;
}

Entity* World::build(std::string_view path, const Templates::Builder& b, bool clone) {
  Entity* root = Create(Templates::NameOf(path));
  // A counter and not a flag, because a builder may itself instantiate templates; only the
  // outermost return brings it back to 0.
  ++building_;
  b(*root);
  --building_;
  if (clone) root->name += "(Clone)";
  return root;
}

Entity* World::Instantiate(std::string_view path, Vec3 position, float rotation, Entity* parent,
                           const std::function<void(Entity&)>& before_awake) {
  const Templates::Builder* b = templates_.Find(path);
  if (!b) {
    log_error("no template at resource path \"" + std::string(path) + "\"");
    return nullptr;
  }
  Entity* root = build(path, *b, true);
  if (parent) root->SetParent(parent, false);
  root->set_position(position);
  root->set_rotation(rotation);
  if (before_awake) before_awake(*root);
  // Position, rotation and before_awake have been applied by now, so Awake can read their results.
  // Within an enclosing builder the awakes are left to the outermost caller.
  if (building_ == 0) awake_pending();
  return root;
}

const Entity* World::Prefab(std::string_view path) {
  auto it = prefabs_.find(path);
  if (it != prefabs_.end()) return it->second->entities_.empty() ? nullptr : it->second->entities_.front().get();
  const Templates::Builder* b = templates_.Find(path);
  if (!b) return nullptr;
  auto w = std::make_unique<World>(templates_, scenes_);
  w->prefab_world_ = true;
  w->owner_ = this;
  w->build(path, *b, false);
  const Entity* root = w->entities_.front().get();
  prefabs_.emplace(std::string(path), std::move(w));
  return root;
}

void World::ApplicationPause(bool paused) {
  if (paused == app_paused_) return;
  app_paused_ = paused;
  if (!paused && pause_hook) pause_hook(false);
  // Index loop over a snapshot size: a handler may add behaviours.
  const size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = behaviours_[i];
    if (!b->awoken_ || !b->enabled() || b->entity().destroying_ || !b->entity().active_in_hierarchy_) continue;
    b->OnApplicationPause(paused);
  }
  if (paused && pause_hook) pause_hook(true);
  // A hidden tab or a phone sent to the background may be closed without another word.
  if (paused) prefs().Save();
}

void World::mark_destroying(Entity* e) {
  e->destroying_ = true;
  e->refresh_live();
  physics_->attend_entity(*e);  // its fixtures go in the next sync
  for (Entity* c : e->children_) mark_destroying(c);
}

void World::Destroy(Entity* e, float delay_seconds) {
  if (!e || e->destroying_) return;
  if (delay_seconds > 0) {
    // A delayed entity stays live and findable until it is due, unless another Destroy marks it
    // sooner.
    pending_destroy_.emplace_back(e->ref(), time_ + delay_seconds);
    return;
  }
  mark_destroying(e);
  pending_destroy_.emplace_back(e->ref(), -1.f);
}

Entity* World::Find(std::string_view name) const {
  for (const auto& e : entities_)
    if (!e->destroying_ && e->active_in_hierarchy_ && e->name == name) return e.get();
  return nullptr;
}

Entity* World::FindWithTag(std::string_view tag) const {
  for (const auto& e : entities_)
    if (!e->destroying_ && e->active_in_hierarchy_ && e->tag == tag) return e.get();
  return nullptr;
}

std::vector<Entity*> World::FindAllWithTag(std::string_view tag) const {
  std::vector<Entity*> out;
  for (const auto& e : entities_)
    if (!e->destroying_ && e->active_in_hierarchy_ && e->tag == tag) out.push_back(e.get());
  return out;
}

std::map<std::string, int> World::CountTags() const {
  std::map<std::string, int> out;
  for (const auto& e : entities_)
    if (!e->destroying_ && e->tag != "Untagged") ++out[e->tag];
  return out;
}

void World::LoadScene(std::string name) {
  // Checked here so that end_of_frame can dereference Find's result. A failed request leaves an
  // earlier one in place; a second valid one replaces the first.
  if (!scenes_.Has(name)) {
    log_error("no scene named \"" + name + "\"");
    return;
  }
  next_scene_ = std::move(name);
}

void World::SetLayerCollision(int a, int b, bool collide) {
  if (a < 0 || b < 0 || a > 15 || b > 15) return;
  auto set = [&](int x, int y) {
    auto& m = physics_->masks[static_cast<size_t>(x)];
    // Both directions are written to keep the table symmetric: layers 2 and 3 change bit 3 of
    // masks[2] and bit 2 of masks[3].
    m = static_cast<std::uint16_t>(collide ? (m | (1u << y)) : (m & ~(1u << y)));
  };
  set(a, b);
  set(b, a);
  // Fixtures pick the new masks up when they are next rebuilt.
  for (auto& e : entities_) physics_->mark_entity_dirty(*e);
}

bool World::LayersCollide(int a, int b) const {
  if (a < 0 || b < 0 || a > 15 || b > 15) return false;
  return (physics_->masks[static_cast<size_t>(a)] >> b) & 1u;
}

template <class F>
void World::each_live_behaviour(std::vector<Behaviour*>& list, unsigned char hook, F&& f) {
  // Index loop over a snapshot size: behaviours added during the pass wait for the next one.
  const size_t n = list.size();
  bool leaving = false;
  for (size_t i = 0; i < n; ++i) {
    // The behaviours and their entities are spread over the heap, and a frame finds them out of
    // the caches: those a few places ahead are asked for while this one runs.
    if (i + 8 < n) {
      const char* ahead = reinterpret_cast<const char*>(list[i + 8]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    if (i + 4 < n) {
      const Behaviour* next = list[i + 4];
      const char* e = reinterpret_cast<const char*>(next->entity_);
      __builtin_prefetch(e);  // its flags and placement: the first two lines
      __builtin_prefetch(e + 64);
      // The state its step reads, where it named it (its first line, asked for above, says where).
      const char* own = reinterpret_cast<const char*>(next) + next->step_offset_;
      for (unsigned k = 0; k < next->step_lines_; ++k) __builtin_prefetch(own + 64 * k);
    }
    Behaviour* b = list[i];
    if (b->hooks_off_ & hook) {
      leaving = true;
      continue;
    }
    if (!b->started_ || !b->enabled() || !b->entity_live_) continue;
    f(b);
    leaving = leaving || (b->default_hooks_ & hook);
  }
  // Those that ran the base hook do not override it, and those that asked to leave the pass:
  // they leave this list (order is kept).
  if (leaving)
    std::erase_if(list, [hook](Behaviour* b) {
      if (b->default_hooks_ & hook) return true;
      if (!(b->hooks_off_ & hook)) return false;
      b->hooks_unlisted_ |= hook;
      return true;
    });
}

void World::return_to_late_pass() {
  if (late_returning_.empty()) return;
  // A behaviour that asked to come back and to leave again before the pass stays out; one that
  // left the world is not taken back (forget_gone drops it from this list too).
  std::erase_if(late_returning_, [](Behaviour* b) {
    if (!(b->hooks_off_ & Behaviour::kHookLate)) return false;
    b->hooks_unlisted_ |= Behaviour::kHookLate;
    return true;
  });
  const auto by_order = [](const Behaviour* a, const Behaviour* b) { return a->order_ < b->order_; };
  std::sort(late_returning_.begin(), late_returning_.end(), by_order);
  const auto mid = late_behaviours_.insert(late_behaviours_.end(), late_returning_.begin(), late_returning_.end());
  std::inplace_merge(late_behaviours_.begin(), mid, late_behaviours_.end(), by_order);
  late_returning_.clear();
}

namespace {
// Addresses that left the world, for dropping them from lists of thousands: most entries are
// let through by a bit filter, and only those whose bit is set are looked up.
template <class T>
class GoneSet {
 public:
  explicit GoneSet(std::vector<const T*>& gone) : gone_(gone) {
    // Sorts the caller's vector in place and keeps a reference to it, so it must not change while
    // the set is in use.
    std::sort(gone_.begin(), gone_.end());
    for (const T* p : gone_) bits_[slot(p) / 64] |= std::uint64_t{1} << (slot(p) % 64);
  }
  bool has(const T* p) const {
    const size_t s = slot(p);
    // A clear bit proves p absent; a set bit may come from another address in the same slot, hence
    // the search.
    return ((bits_[s / 64] >> (s % 64)) & 1u) && std::binary_search(gone_.begin(), gone_.end(), p);
  }

 private:
  static size_t slot(const T* p) {
    // Drops the low four bits, mixes the rest by multiplication and keeps the top 12 of 64 bits,
    // giving 0 to 4095. Slot 130 is bit 2 of word 2 in bits_.
    return static_cast<size_t>((reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 52);  // 4096
  }
  std::vector<const T*>& gone_;
  std::array<std::uint64_t, 64> bits_{};
};
}  // namespace

void World::forget_gone() {
  if (gone_entities_.empty()) return;
  if (!gone_behaviours_.empty()) {
    const GoneSet<Behaviour> gone(gone_behaviours_);
    auto is_gone = [&gone](const Behaviour* b) { return gone.has(b); };
    std::erase_if(behaviours_, is_gone);
    std::erase_if(fixed_behaviours_, is_gone);
    std::erase_if(update_behaviours_, is_gone);
    std::erase_if(late_behaviours_, is_gone);
    std::erase_if(late_returning_, is_gone);
    std::erase_if(pending_start_, is_gone);
  }
  const GoneSet<Entity> gone(gone_entities_);
  std::erase_if(entities_, [&gone](const std::shared_ptr<Entity>& e) { return gone.has(e.get()); });
  gone_entities_.clear();
  gone_behaviours_.clear();
}

void World::fixed_step() {
  in_fixed_ = true;
  delta_ = kFixedStep;
  PhaseTimer t(profile);
  start_pending();
  each_live_behaviour(fixed_behaviours_, Behaviour::kHookFixed, [](Behaviour* b) { b->FixedUpdate(); });
  t.lap(&FrameProfile::fixed_behaviours);
  physics_->step(kFixedStep, profile);
  if (profile) ++profile->steps;
  fixed_time_ += kFixedStep;
  in_fixed_ = false;
}

void World::run_schedules() {
  const size_t n = schedules_.size();
  for (size_t i = 0; i < n; ++i) {
    if (schedules_[i].cancelled || schedules_[i].due > time_) continue;
    Behaviour* b = schedules_[i].owner.get();
    if (!b || b->entity().destroying_) {
      schedules_[i].cancelled = true;
      continue;
    }
    if (schedules_[i].period < 0)
      schedules_[i].cancelled = true;
    else
      schedules_[i].due += std::max(schedules_[i].period, 1e-6f);
    const std::string method = schedules_[i].method;  // the vector may grow during the call
    b->Call(method);
  }
  // Cancelled entries leave. One whose owner is gone stays until it comes due, when the loop
  // above cancels it: asking every entry's owner whether it lives (another object's memory,
  // for hundreds of entries) each frame would cost more than carrying a few for a while.
  std::erase_if(schedules_, [](const Schedule& s) {
    if (!s.cancelled) return false;
    if (Behaviour* b = s.owner.get()) --b->scheduled_;
    return true;
  });
}

void World::run_routines() {
  const size_t n = routines_.size();
  for (size_t i = 0; i < n; ++i) {
    if (routines_[i].due > time_) continue;
    Behaviour* b = routines_[i].owner.get();
    if (!b || b->entity().destroying_) {
      routines_[i].routine.reset();
      continue;
    }
    Routine* r = routines_[i].routine.get();
    r->resume();
    if (r->done())
      routines_[i].routine.reset();
    else
      routines_[i].due = time_ + r->wait();
  }
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(),
                                 [](const RunningRoutine& r) { return !r.routine || !r.owner.alive(); }),
                  routines_.end());
}

void World::Frame(float dt) {
  if (dt < 0) dt = 0;
  ++frame_count_;
  time_ += dt;
  delta_ = dt;
  input_.BeginFrame();

  PhaseTimer t(profile);
  if (net_hook) net_hook();
  t.lap(&FrameProfile::net);

  accumulator_ += dt;
  int steps = 0;
  while (accumulator_ + 1e-6f >= kFixedStep && steps < kMaxStepsPerFrame) {
    accumulator_ -= kFixedStep;
    fixed_step();
    ++steps;
  }
  if (steps == kMaxStepsPerFrame) accumulator_ = std::min(accumulator_, kFixedStep);
  delta_ = dt;
  t.restart();

  start_pending();
  each_live_behaviour(update_behaviours_, Behaviour::kHookUpdate, [](Behaviour* b) { b->Update(); });
  run_schedules();
  run_routines();
  start_pending();
  return_to_late_pass();
  each_live_behaviour(late_behaviours_, Behaviour::kHookLate, [](Behaviour* b) { b->LateUpdate(); });
  t.lap(&FrameProfile::update);

  if (draw_hook) draw_hook();
  end_of_frame();
  t.lap(&FrameProfile::end);
  if (profile) ++profile->frames;
}

void World::destroy_now(Entity* e) {
  // Children first, so each sees its parent still there in OnDestroy.
  while (!e->children_.empty()) destroy_now(e->children_.back());
  e->destroying_ = true;
  e->gone_ = true;
  e->refresh_live();
  gone_entities_.push_back(e);
  gone_behaviours_.insert(gone_behaviours_.end(), e->behaviours_.begin(), e->behaviours_.end());
  // Index loop: an OnDestroy may add behaviours to the entity.
  for (size_t i = 0; i < e->behaviours_.size(); ++i)
    if (Behaviour* b = e->behaviours_[i]; b->awoken_) b->OnDestroy();
  for (auto& c : e->components_) physics_->remove(c.get());
  if (e->parent_) {
    auto& sib = e->parent_->children_;
    sib.erase(std::find(sib.begin(), sib.end(), e));
    e->parent_ = nullptr;
    e->placement_changed();
  }
}

void World::end_of_frame() {
  for (size_t i = 0; i < pending_destroy_.size(); ++i) {
    auto [ref, due] = pending_destroy_[i];
    if (due >= 0 && due > time_) continue;
    if (Entity* e = ref.get(); e && !e->gone_) {
      // OnDestroy handlers may ask for more destroys; the index loop sees them.
      destroy_now(e);
    }
    pending_destroy_[i].first.reset();
  }
  pending_destroy_.erase(std::remove_if(pending_destroy_.begin(), pending_destroy_.end(),
                                        [](const auto& p) { return !p.first.alive(); }),
                         pending_destroy_.end());

  if (!next_scene_.empty()) {
    const std::string name = std::move(next_scene_);
    next_scene_.clear();
    for (auto& e : entities_)
      if (!e->gone_ && !e->parent_) destroy_now(e.get());
    pending_destroy_.clear();
    for (const Schedule& sc : schedules_)
      if (Behaviour* b = sc.owner.get()) --b->scheduled_;
    schedules_.clear();
    routines_.clear();
    scene_ = name;
    forget_gone();
    ++building_;
    (*scenes_.Find(name))(*this);
    --building_;
    awake_pending();
    if (scene_loaded_hook) scene_loaded_hook(scene_);
    return;
  }
  forget_gone();
}

}  // namespace plat

// Entities, their transform and hierarchy, components and behaviours.
//
// Index
//   Component   — something attached to an entity (collider, sprite, behaviour ...)
//   Behaviour   — a component with lifecycle hooks, named methods, schedules and routines
//   Entity      — name, tag, layer, active flag, transform, parent and ordered children
//
// Entities are owned by their World and made only by it (World::Create, World::Instantiate).
// Hold Ref<Entity> / Ref<T> across frames; raw pointers are valid until the end of the frame.
#pragma once
#include "platform/ref.h"
#include "platform/routine.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plat {

class World;
class Entity;
class Collider;

// What a solid contact or a trigger overlap reports to each side.
struct Contact {
  Entity* other = nullptr;  // the entity on the other side
  Collider* other_collider = nullptr;
  Collider* self_collider = nullptr;
};

// One address per component type: a component made by Entity::Add<T> carries its type's, so a
// lookup of a final type compares addresses instead of casting.
template <class T>
inline constexpr char component_type_key = 0;

class Component : public std::enable_shared_from_this<Component> {
 public:
  virtual ~Component() = default;
  Entity& entity() const { return *entity_; }
  World& world() const;
  // A disabled component keeps its data but takes no part (no hooks, no physics, not drawn).
  bool enabled() const { return enabled_; }
  void set_enabled(bool on);

 protected:
  virtual void OnEnabledChanged() {}

 private:
  friend class Entity;
  friend class World;
  Entity* entity_ = nullptr;
  const void* type_key_ = nullptr;  // component_type_key of its own type
  bool enabled_ = true;
  template <class T>
  friend T* component_cast(Component* c);
};

// The component as a T, or nullptr: a final type is told by its type key, any other by a cast.
template <class T>
T* component_cast(Component* c) {
  if constexpr (std::is_final_v<T>) {
    return c && c->type_key_ == &component_type_key<std::remove_cv_t<T>> ? static_cast<T*>(c) : nullptr;
  } else {
    return dynamic_cast<T*>(c);
  }
}

class Behaviour : public Component {
 public:
  // Lifecycle, in order: Awake when created; (networked entities: their creation step, see the
  // network layer); Start before the first frame in which the entity is active; then each frame
  // FixedUpdate per physics step with contact events after the step, Update, schedules and
  // routines, LateUpdate; OnDestroy when its entity is destroyed (at the end of a frame).
  // The per-step and per-frame hooks below note, the first time they run, that this behaviour
  // does not override them, and the world stops calling them (most behaviours override few or
  // none, and a frame has hundreds). Overrides need not call the base.
  virtual void Awake() {}
  virtual void Start() {}
  virtual void FixedUpdate() { default_hooks_ |= kHookFixed; }
  virtual void Update() { default_hooks_ |= kHookUpdate; }
  virtual void LateUpdate() { default_hooks_ |= kHookLate; }
  virtual void OnDestroy() {}
  // The application went to the background or was minimized (true), or came back (false).
  virtual void OnApplicationPause(bool /*paused*/) {}
  // The contact handlers note in the same way that they are not overridden, and are then no
  // longer called: a contact between two heroes would otherwise call every behaviour of both.
  virtual void OnCollisionEnter(const Contact&) { default_hooks_ |= kHookCollisionEnter; }
  virtual void OnCollisionStay(const Contact&) { default_hooks_ |= kHookCollisionStay; }
  virtual void OnTriggerEnter(const Contact&) { default_hooks_ |= kHookTriggerEnter; }
  virtual void OnTriggerStay(const Contact&) { default_hooks_ |= kHookTriggerStay; }

  // Named methods, for schedules and for calls by name from other behaviours.
  void Method(std::string name, std::function<void()> fn);
  bool HasMethod(std::string_view name) const;
  // Runs the named method now; false (and a logged error) when there is none.
  bool Call(std::string_view name);

  // Schedules by method name. They belong to this copy of the entity and end with it.
  void Invoke(std::string_view method, float delay_seconds);
  void InvokeRepeating(std::string_view method, float first_delay_seconds, float period_seconds);
  bool IsInvoking(std::string_view method) const;
  bool IsInvoking() const;
  void CancelInvoke(std::string_view method);
  void CancelInvoke();

  // Hands a routine to the world; it resumes after the per-frame updates while this behaviour lives.
  void StartRoutine(Routine r);

  bool started() const { return started_; }

  // A behaviour whose LateUpdate has nothing to do for a while (a hidden bar that no one moves)
  // leaves the world's late pass, and comes back to its place in it, among the others in creation
  // order, when it has again. A behaviour starts in the pass.
  void SetLateUpdateActive(bool on);

 protected:
  // Where the fields this behaviour's FixedUpdate reads lie in the object ([first, last) of its
  // own members): the passes ask for those cache lines a few behaviours ahead, as they do for the
  // first lines of every behaviour. A behaviour with its per-step state in one place names it in
  // its constructor; without it only the first lines are asked for.
  void SetStepState(const void* first, const void* last);

 private:
  friend class World;
  friend class Entity;
  friend class Component;
  friend class Physics;
  static constexpr unsigned char kHookFixed = 1, kHookUpdate = 2, kHookLate = 4;
  static constexpr unsigned char kHookCollisionEnter = 8, kHookCollisionStay = 16, kHookTriggerEnter = 32,
                                 kHookTriggerStay = 64;
  // What the per-step passes ask of each behaviour sits beside its vtable pointer and enabled
  // flag, so a pass over thousands reads one cache line of each, not its entity as well.
  unsigned char default_hooks_ = 0;   // kHook* bits of hooks seen not overridden
  unsigned char hooks_off_ = 0;       // kHook* bits of passes it asked to leave
  unsigned char hooks_unlisted_ = 0;  // kHook* bits of passes it has left
  bool awoken_ = false;
  bool started_ = false;
  // Its entity is active in the hierarchy and not being destroyed; kept by the entity on each
  // change of either (Entity::refresh_live).
  bool entity_live_ = true;
  std::uint8_t step_lines_ = 0;    // cache lines of SetStepState's span (0: none named)
  std::uint64_t order_ = 0;        // its place in creation order, which every pass keeps
  int scheduled_ = 0;              // entries of the world's schedules that are its own, cancelled or not
  std::uint32_t step_offset_ = 0;  // bytes from the object's start to that span
  // A behaviour names a handful of methods at most, and a world holds thousands of behaviours: a
  // short flat list, searched in order, costs a fraction of a hash table's nodes and buckets.
  struct NamedMethod {
    std::string name;
    std::function<void()> fn;
  };
  std::vector<NamedMethod> methods_;
  const NamedMethod* find_method(std::string_view name) const;
};

class Entity : public std::enable_shared_from_this<Entity> {
 public:
  explicit Entity(World& w) : world_(&w) {}
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  World& world() const { return *world_; }
  Ref<Entity> ref() { return Ref<Entity>(weak_from_this()); }

  int layer = 0;  // index into the world's layer table (name and tag: at the end)

  // Active flag: an inactive entity and everything under it takes no part in the game.
  bool active_self() const { return active_self_; }
  bool active_in_hierarchy() const { return active_in_hierarchy_; }
  void SetActive(bool on);
  // Set by World::Destroy (on it and everything under it): from then on it takes no part in the
  // game, and it disappears at the end of the frame.
  bool destroying() const { return destroying_; }

  // --- transform (world units, degrees about z) ---
  Vec3 position() const;
  void set_position(Vec3 p);
  float rotation() const;  // world rotation, degrees
  void set_rotation(float degrees);
  Vec3 local_position() const { return local_pos_; }
  void set_local_position(Vec3 p);
  float local_rotation() const { return local_rot_; }
  void set_local_rotation(float degrees);
  // A local point of this entity in world space.
  Vec3 transform_point(Vec3 local) const;

  // --- hierarchy ---
  Entity* parent() const { return parent_; }
  // Moves under a new parent (nullptr: the root), as the last child. keep_world_placement keeps the
  // world position and rotation; otherwise the local ones are kept and the entity moves with its parent.
  void SetParent(Entity* new_parent, bool keep_world_placement = true);
  const std::vector<Entity*>& children() const { return children_; }
  int child_count() const { return static_cast<int>(children_.size()); }
  Entity* child(int i) const;
  // Position among the parent's children (0 for a root or first child).
  int sibling_index() const;
  // First direct or indirect child with this name, or nullptr.
  Entity* Find(std::string_view child_name) const;

  // --- components ---
  template <class T, class... A>
  T* Add(A&&... args) {
    auto c = std::make_shared<T>(std::forward<A>(args)...);
    T* raw = c.get();
    raw->Component::type_key_ = &component_type_key<T>;
    attach(std::move(c));
    return raw;
  }
  // The first component of type T. Behaviours are also listed on their own, in the same order,
  // so a behaviour type is looked for among those only.
  template <class T>
  T* Get() const {
    if constexpr (std::is_base_of_v<Behaviour, T>) {
      for (Behaviour* b : behaviours_)
        if (T* t = component_cast<T>(b)) return t;
    } else {
      for (const auto& c : components_)
        if (T* t = component_cast<T>(c.get())) return t;
    }
    return nullptr;
  }
  // First component of type T on this entity or any entity under it.
  template <class T>
  T* GetInChildren() const {
    if (T* t = Get<T>()) return t;
    for (Entity* ch : children_)
      if (T* t = ch->GetInChildren<T>()) return t;
    return nullptr;
  }
  template <class T>
  T* GetInParent() const {
    for (const Entity* e = this; e; e = e->parent_)
      if (T* t = e->Get<T>()) return t;
    return nullptr;
  }
  template <class T>
  Ref<T> GetRef() const {
    for (const auto& c : components_)
      if (component_cast<T>(c.get())) return Ref<T>(std::static_pointer_cast<T>(c));
    return {};
  }
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  // Calls the named method on every behaviour of this entity that has it; false if none had it.
  bool SendMessage(std::string_view method);
  // The behaviours among the components, in the same order (contact dispatch reads this).
  const std::vector<Behaviour*>& behaviours() const { return behaviours_; }
  bool has_behaviours() const { return !behaviours_.empty(); }

 private:
  friend class World;
  friend class Physics;
  void attach(std::shared_ptr<Component> c);
  void refresh_active(bool parent_active);
  void refresh_live();  // tells its behaviours whether it is active and not being destroyed
  void put_local_rotation(float degrees);
  void put_local_rotation(float degrees, float c, float s);  // its cosine and sine known
  // set_rotation with the world rotation's cosine and sine known (a physics body's).
  void put_world_rotation(float degrees, float c, float s);
  // World placement, composed up the parent chain once and kept until this entity or one of its
  // parents moves. An entity without a kept placement has none kept below it either, so marking
  // a subtree stops where the marks already are.
  struct WorldFrame {
    Vec2 pos;
    float z = 0, c = 1, s = 0, degrees = 0;
  };
  const WorldFrame& world_frame() const;  // position, height and degrees; c and s maybe not yet
  const WorldFrame& world_turn() const;   // all of it, the turn's cosine and sine too
  void local_trig() const;                // rot_cos_, rot_sin_ brought up to local_rot_
  void placement_changed();

  // What every step reads of each entity (the physics sync and write-back, the world placement)
  // comes first and together, right after the layer: two cache lines instead of four.
  World* world_;
  bool active_self_ = true;
  bool active_in_hierarchy_ = true;
  bool destroying_ = false;
  bool gone_ = false;  // its OnDestroy has run and it is leaving the world
  mutable bool world_valid_ = false;
  mutable bool child_frame_kept_ = false;  // a child may keep a placement composed from this one
  mutable bool turn_valid_ = false;        // frame_.c and frame_.s belong to the kept frame
  mutable bool rot_trig_valid_ = true;     // rot_cos_ and rot_sin_ are those of local_rot_
  // The contact hooks (Behaviour::kHook* bits) that none of its behaviours is known to override,
  // as the last contact event dispatched to it found them (all of them while it has none):
  // persist events that neither side would hear are not dispatched. Cleared when a behaviour
  // is added.
  unsigned char contact_hooks_unheard_ = 0xFF;
  Vec3 local_pos_{};
  float local_rot_ = 0;
  mutable float rot_cos_ = 1, rot_sin_ = 0;  // of local_rot_, made when first needed: placements compose these
  mutable WorldFrame frame_{};
  Entity* parent_ = nullptr;
  mutable size_t sibling_hint_ = 0;  // where sibling_index() last found this entity
  std::vector<Behaviour*> behaviours_;
  std::vector<Entity*> children_;
  std::vector<std::shared_ptr<Component>> components_;

 public:
  std::string name;
  std::string tag = "Untagged";
};

// Angle in degrees of a vector: atan2(dy, dx) in degrees.
float angle_of(Vec2 v);
// Rotates a vector by degrees about z.
Vec2 rotate(Vec2 v, float degrees);

}  // namespace plat

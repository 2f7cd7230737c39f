// Internal to the engine: the Box2D world behind World's physics calls.
#pragma once
#include "platform/physics.h"
#include "platform/physics_contacts.h"
#include "platform/world.h"

#include <box2d/box2d.h>
#include <box2d/b2_distance.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace plat {

// Adds the time since the last lap to a phase of a FrameProfile; does nothing without one.
class PhaseTimer {
 public:
  explicit PhaseTimer(FrameProfile* p) : p_(p) {
    if (p_) at_ = std::chrono::steady_clock::now();
  }
  void lap(double FrameProfile::*phase) {
    if (!p_) return;
    const auto now = std::chrono::steady_clock::now();
    p_->*phase += std::chrono::duration<double>(now - at_).count();
    at_ = now;
  }
  void restart() {
    if (p_) at_ = std::chrono::steady_clock::now();
  }

 private:
  FrameProfile* p_;
  std::chrono::steady_clock::time_point at_;
};

class Physics : public b2ContactListener {
 public:
  Physics();
  ~Physics() override;

  b2World& b2() { return *b2_; }
  void add(Rigidbody* rb);
  void add(Collider* c);
  // Releases the component's Box2D objects and forgets it (its entity is being destroyed).
  void remove(Component* c);
  void mark_entity_dirty(Entity& e);  // a rigid body came or went: rebuild the colliders' fixtures
  // Has the next sync look at the entity's colliders (it turned on or off, or changed layer).
  void attend_entity(Entity& e);
  void mark_dirty(Collider* c);  // rebuild this collider's fixture in the next sync

  // Brings Box2D in line with the entities: creation, enable state, layer, moved transforms.
  // Before a step, small moves by game code become velocities for that step, so Box2D sweeps the
  // body there (and its broad-phase box keeps its margin) instead of teleporting it; for a query
  // everything is put in place at once.
  void sync(bool before_step = false);
  // One step of dt seconds, with contact and overlap events dispatched after it.
  void step(float dt, FrameProfile* profile = nullptr);

  std::array<std::uint16_t, 16> masks;  // per layer: the layers it collides with
  bool shutting_down = false;

 private:
  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact* contact) override;
  // What the sync before a step and the write-back after it read of each rigid body, in one
  // dense table walked in order: the links to its entity and Box2D body (so the lines a few
  // bodies ahead are asked for straight from the table), and the placement it was last synced
  // to. A body that game code moved a little is carried there by velocity during the step (no
  // teleport, so the broad phase keeps its pairs); its own velocity comes back afterwards.
  struct BodySlot {
    Rigidbody* rb;  // null once its rigid body is gone: the slot leaves at the next sync
    Entity* entity;
    b2Body* body = nullptr;  // the rigid body's, once made
    int seen_layer = -1;     // the entity's layer when last synced: a change is passed to its colliders
    Vec3 synced_pos{};
    float synced_rot = 0;  // degrees
    Vec2 carry_saved_v{};
    float carry_saved_w = 0;
    bool carried = false;
  };
  void sync_body(BodySlot& s, float dt, bool before_step);
  void sync_collider(Collider* c);
  void dispatch(Collider* a, Collider* b, bool begin);

  std::unique_ptr<b2World> b2_;
  std::vector<BodySlot> bodies_;  // in the order the rigid bodies were added
  // A frame's destroys free their slots in place, and the next sync closes the gaps in one pass
  // (order kept): a removal does not search and shift the whole table.
  size_t gone_bodies_ = 0;
  void close_gone_bodies();
  // The colliders a sync looks at: those marked, and those without a rigid body (they follow
  // their transform themselves). A collider on a rigid body is otherwise left alone: its body's
  // sync notices the entity turning on or off and changing layer, and tells its colliders.
  std::vector<Collider*> attention_;
  void attend(Collider* c);
  // Every contact touching now, kept from its begin to its end: begin and persist events come
  // from this list instead of a walk over Box2D's contact list (touching or not, one object at a
  // time), and an end finds its contact by address in the list's index. Colliders are removed
  // only at the end of a frame, so the raw pointers hold through the handlers.
  struct Live {
    Collider* a;
    Collider* b;
    bool fresh;  // began in this step: it reports a begin, not a persist
  };
  LiveContacts<b2Contact, Live> live_;
  std::vector<std::pair<Collider*, Collider*>> begins_;
  std::vector<std::pair<Collider*, Collider*>> stay_;
  float last_dt_ = World::kFixedStep;
};

}  // namespace plat

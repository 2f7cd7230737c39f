// 2D physics on Box2D: rigid bodies, solid colliders and triggers, layers, the box cast.
//
// The world has no gravity (the arena is seen from above). A collider belongs to the rigid body on
// its own entity; without one it gets a static body that follows its transform. Contacts and
// overlaps are gathered during the step and reported after it, so handlers may change anything.
// A placement, velocity or move that is not finite (NaN, infinity) never reaches Box2D: the body
// keeps its last one, and the first such fault of each body is logged.
#pragma once
#include "platform/entity.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class b2Body;
class b2Fixture;

namespace plat {

// Layers by name; at most 16, index 0 is "Default".
namespace Layers {
int Index(std::string_view name);  // registers the name on first use; -1 when the table is full
std::string_view Name(int index);
}  // namespace Layers

using LayerMask = std::uint32_t;
inline LayerMask mask_of(int layer) { return layer >= 0 ? (LayerMask{1} << layer) : 0; }
LayerMask mask_of(std::initializer_list<std::string_view> layer_names);

class Rigidbody final : public Component {
 public:
  enum class Type { dynamic, kinematic, fixed };  // fixed = static
  explicit Rigidbody(Type t = Type::dynamic) : type_(t) {}
  ~Rigidbody() override;

  Type type() const { return type_; }
  void set_type(Type t);
  Vec2 velocity() const;  // world units per second
  void set_velocity(Vec2 v);
  float angular_velocity() const;  // degrees per second
  void set_angular_velocity(float dps);
  // Kinematic bodies: arrive at p by the end of the next physics step.
  void MovePosition(Vec2 p);
  bool fixed_rotation = true;  // top-down units do not spin from contacts
  float linear_damping = 0;    // 1/s
  float density = 1;           // mass per square world unit, for colliders on this body

  b2Body* body() const { return body_; }

 private:
  friend class Physics;
  friend class World;
  Type type_;
  b2Body* body_ = nullptr;
  bool has_move_ = false;
  Vec2 move_to_{};
  Vec2 pending_velocity_{};
  float pending_angular_ = 0;
  std::uint32_t slot_ = 0;          // where it joined the physics' table of bodies: its slot is there or before
  bool warned_not_finite_ = false;  // a placement or speed that is not finite was logged once
};

class Collider final : public Component {
 public:
  enum class Shape { circle, box };
  static Collider* Circle(Entity& e, float radius, bool trigger = false, Vec2 offset = {});
  static Collider* Box(Entity& e, Vec2 size, bool trigger = false, Vec2 offset = {});
  Collider(Shape s, Vec2 size, bool trigger, Vec2 offset)
      : shape_(s), size_(size), trigger_(trigger), offset_(offset) {}
  ~Collider() override;

  Shape shape() const { return shape_; }
  float radius() const { return size_.x; }  // circles
  Vec2 size() const { return size_; }       // boxes: full width and height
  Vec2 offset() const { return offset_; }
  bool is_trigger() const { return trigger_; }
  void set_trigger(bool t);

  b2Fixture* fixture() const { return fixture_; }

 private:
  friend class Physics;
  friend class World;
  void OnEnabledChanged() override;
  Shape shape_;
  Vec2 size_;
  bool trigger_;
  Vec2 offset_;
  b2Fixture* fixture_ = nullptr;
  b2Body* own_static_ = nullptr;  // the body made for a collider without a rigid body
  Rigidbody* attached_ = nullptr;
  int fixture_layer_ = -1;
  bool dirty_ = true;               // its fixture is to be made again
  bool queued_ = false;             // on the physics' list of colliders to look at in the next sync
  bool warned_not_finite_ = false;  // its own static body was asked to stand nowhere (logged once)
};

// Entities whose colliders overlap a box. With distance 0 this is an overlap test; otherwise the
// box is swept along direction for that many world units and the hits along the way are returned,
// nearest first. Only colliders whose entity's layer is in the mask count; triggers count too.
struct CastHit {
  Entity* entity;
  Collider* collider;
  float distance;
};

}  // namespace plat

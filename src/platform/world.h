// The world: owns every entity, runs the frame, and holds templates, scenes, physics and input.
//
// One frame (World::Frame):
//   1. network events (the net hook)
//   2. physics: as many fixed steps of 0.02 s as the elapsed time calls for; each step runs
//      FixedUpdate, moves bodies, then reports contacts and overlaps that began or persist
//   3. Update
//   4. schedules (Invoke / InvokeRepeating) that are due, then routines that are due
//   5. LateUpdate
//   6. drawing (the draw hook)
//   7. destroys asked for during the frame, then a scene load asked for during the frame
// Start runs before the first FixedUpdate, Update or LateUpdate that would reach a behaviour.
// Time is passed in, so tests step it exactly.
#pragma once
#include "platform/entity.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/prefs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Physics;
class Network;

// What a game keeps for one world beside its entities (its match context: the catalogue it plays
// with, the panels its behaviours reach, the links between its parts). The game derives its own;
// the engine only owns it, so that each world, and each test's world, starts from a fresh one.
class WorldContext {
 public:
  virtual ~WorldContext() = default;
};

// Entity templates by resource path ("Player", "Hero/Hero0", "Home/Fram").
class Templates {
 public:
  // Fills a fresh root entity (already named after the template) with components and children.
  using Builder = std::function<void(Entity& root)>;
  static Templates& Global();
  void Register(std::string path, Builder build);
  bool Has(std::string_view path) const;
  const Builder* Find(std::string_view path) const;
  // The name a template's entities carry: the last segment of its path.
  static std::string NameOf(std::string_view path);

  // Steps that fill the context of a world built from these templates when the game makes it
  // (the links the content wires between its behaviours); run in the order added.
  using ContextWiring = std::function<void(WorldContext&)>;
  void AddContextWiring(ContextWiring wire) { wirings_.push_back(std::move(wire)); }
  const std::vector<ContextWiring>& context_wirings() const { return wirings_; }

 private:
  std::map<std::string, Builder, std::less<>> builders_;
  std::vector<ContextWiring> wirings_;
};

// Scenes by name; a scene builder creates the scene's entities in an empty world.
class Scenes {
 public:
  using Builder = std::function<void(World&)>;
  static Scenes& Global();
  void Register(std::string name, Builder build);
  bool Has(std::string_view name) const;
  const Builder* Find(std::string_view name) const;

 private:
  std::map<std::string, Builder, std::less<>> builders_;
};

// Where a world's frames spend their time, phase by phase (seconds, summed over the frames
// since it was last cleared). Kept only while a World's `profile` points at one.
struct FrameProfile {
  double net = 0;               // the network hook: messages, streams, creations
  double fixed_behaviours = 0;  // FixedUpdate of every behaviour
  double physics_sync = 0;      // entities moved by game code brought into Box2D
  double physics_step = 0;      // Box2D's own step
  double physics_events = 0;    // bodies written back, contact and overlap handlers
  double update = 0;            // Update, schedules, routines, LateUpdate
  double end = 0;               // the draw hook and the end of the frame (destroys, scene load)
  int frames = 0;
  int steps = 0;
  double total() const { return net + fixed_behaviours + physics_sync + physics_step + physics_events + update + end; }
};

class World {
 public:
  static constexpr float kFixedStep = 0.02f;    // seconds per physics step (50 per second)
  static constexpr int kMaxStepsPerFrame = 10;  // a long stall does not make the next frame spiral

  explicit World(Templates& templates = Templates::Global(), Scenes& scenes = Scenes::Global());
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Runs one frame that follows dt seconds after the last one.
  void Frame(float dt);

  std::function<void()> net_hook;                             // stage 1
  std::function<void()> draw_hook;                            // stage 6
  FrameProfile* profile = nullptr;                            // set to have each frame's phases timed into it
  std::function<void(const std::string&)> scene_loaded_hook;  // after a scene's entities are made

  // --- time ---
  float time() const { return time_; }              // seconds since the world began, this frame
  float delta_time() const { return delta_; }       // this frame's dt; kFixedStep inside physics steps
  float fixed_time() const { return fixed_time_; }  // seconds of physics simulated
  long frame_count() const { return frame_count_; }
  bool in_fixed_step() const { return in_fixed_; }

  // --- entities ---
  Entity* Create(std::string name, Entity* parent = nullptr);
  // A copy of the template at path named "<name>(Clone)", or nullptr (logged) for an unknown path.
  // `before_awake` runs on the built copy before any of its behaviours awake (the network layer
  // gives the copy its network object there).
  Entity* Instantiate(std::string_view path, Vec3 position = {}, float rotation = 0, Entity* parent = nullptr,
                      const std::function<void(Entity&)>& before_awake = {});
  // The template's own entity tree, built once and never started: for reading its values.
  const Entity* Prefab(std::string_view path);
  // Destroys the entity and everything under it at the end of this frame (or after delay seconds).
  void Destroy(Entity* e, float delay_seconds = 0);
  Entity* Find(std::string_view name) const;                        // first live root-or-child entity with this name
  Entity* FindWithTag(std::string_view tag) const;                  // first active one
  std::vector<Entity*> FindAllWithTag(std::string_view tag) const;  // active ones
  // Live entities by tag, active or not (status lines).
  std::map<std::string, int> CountTags() const;
  const std::vector<std::shared_ptr<Entity>>& entities() const { return entities_; }

  // --- scenes ---
  // Replaces every entity with the named scene's at the end of this frame.
  void LoadScene(std::string name);

  // The application was paused (sent to the background, minimized) or resumed: every live
  // behaviour hears OnApplicationPause once per change. pause_hook (the network layer) hears of a
  // pause after the behaviours, so what they send still leaves, and of a resume before them.
  void ApplicationPause(bool paused);
  bool application_paused() const { return app_paused_; }
  std::function<void(bool)> pause_hook;
  const std::string& scene() const { return scene_; }
  bool scene_pending() const { return !next_scene_.empty(); }

  // --- physics ---
  Physics& physics() { return *physics_; }
  std::vector<CastHit> BoxCast(Vec2 center, Vec2 size, float angle_degrees, Vec2 direction, float distance,
                               LayerMask mask);
  // Entities with a collider overlapping the circle, each once; `exclude` and its children are skipped.
  std::vector<Entity*> OverlapCircle(Vec2 center, float radius, LayerMask mask, const Entity* exclude = nullptr);
  void SetLayerCollision(int layer_a, int layer_b, bool collide);
  bool LayersCollide(int layer_a, int layer_b) const;

  Input& input() { return input_; }

  Templates& templates() { return templates_; }

  // --- what the world holds for its game ---
  // The game's context of this world, or null until the game sets one. A template's own world
  // (Prefab) shares the context, network and preferences of the world it was read for.
  WorldContext* context() { return owner_ ? owner_->context() : context_.get(); }
  void set_context(std::unique_ptr<WorldContext> context) {
    (owner_ ? owner_->context_ : context_) = std::move(context);
  }
  // The network layer serving this world (the first made for it), or null: a world alone.
  Network* network() const { return owner_ ? owner_->network() : network_; }
  // This world's preferences store: in memory until opened (the game opens the device's store).
  Prefs& prefs() { return owner_ ? owner_->prefs() : prefs_; }

  // --- what is shown of it ---
  // A world that no display will ever draw (a headless game) may leave out what only a display
  // reads: content builds no ground to look at and no widgets over the field there. What the
  // game's rules read stays. Set by the program before the first scene loads; a template's own
  // world answers as the world it was read for.
  bool never_drawn() const { return owner_ ? owner_->never_drawn() : never_drawn_; }
  void set_never_drawn(bool on) { never_drawn_ = on; }

 private:
  friend class Entity;
  friend class Behaviour;
  friend class Component;
  friend class Physics;
  friend class Network;

  struct Schedule {
    Ref<Behaviour> owner;
    std::string method;
    float due;
    float period;  // < 0: once
    bool cancelled = false;
    // The owner's address, which a behaviour asking about its own schedules compares first: the
    // owner's reference is looked at (its liveness, another object's memory) only for its own.
    const Behaviour* by = nullptr;
  };
  struct RunningRoutine {
    Ref<Behaviour> owner;
    std::unique_ptr<Routine> routine;
    float due;
  };

  void register_component(Component* c);
  void awake_pending();
  void start_pending();
  void fixed_step();
  void end_of_frame();
  void destroy_now(Entity* e);
  void mark_destroying(Entity* e);
  void run_schedules();
  void run_routines();
  template <class F>
  void each_live_behaviour(std::vector<Behaviour*>& list, unsigned char hook, F&& f);
  void forget_gone();
  void return_to_late_pass();
  Entity* build(std::string_view path, const Templates::Builder& b, bool clone);

  Templates& templates_;
  Scenes& scenes_;
  // Declared before the entities: ended after them, so a behaviour's OnDestroy still reaches them.
  std::unique_ptr<WorldContext> context_;
  Prefs prefs_;
  Network* network_ = nullptr;
  World* owner_ = nullptr;  // a template's own world: the world it was read for
  bool app_paused_ = false;
  bool never_drawn_ = false;
  std::unique_ptr<Physics> physics_;
  Input input_;

  std::vector<std::shared_ptr<Entity>> entities_;
  std::vector<Behaviour*> behaviours_;  // every live behaviour, in creation order
  // The same, less those seen not to override FixedUpdate / Update / LateUpdate.
  std::vector<Behaviour*> fixed_behaviours_, update_behaviours_, late_behaviours_;
  // Behaviours coming back to the late pass (SetLateUpdateActive), merged in before it runs.
  std::vector<Behaviour*> late_returning_;
  std::uint64_t next_order_ = 0;
  std::vector<Behaviour*> pending_awake_;
  std::vector<Behaviour*> pending_start_;
  std::vector<std::pair<Ref<Entity>, float>> pending_destroy_;  // entity and the time it is due
  std::vector<Schedule> schedules_;
  std::vector<RunningRoutine> routines_;
  std::map<std::string, std::unique_ptr<World>, std::less<>> prefabs_;  // one tiny world per template
  int building_ = 0;  // > 0 while a template or scene builder runs: awakes wait until it returns
  bool prefab_world_ = false;

  std::string scene_;
  std::string next_scene_;
  float time_ = 0, delta_ = 0, fixed_time_ = 0, accumulator_ = 0;
  long frame_count_ = 0;
  bool in_fixed_ = false;
  // Left the world this frame, still owned until the end of it. The lists above drop them by
  // address, so the thousands of live entries are compared, not visited.
  std::vector<const Entity*> gone_entities_;
  std::vector<const Behaviour*> gone_behaviours_;
};

}  // namespace plat

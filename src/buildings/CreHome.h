// The placement ghost: a local copy of a building's template that follows the pointer on the
// whole-unit grid of the arena, white where the building may stand and red where it may not, and
// that places the networked building and charges its cost when "Fire1" is released over white.
// It is removed at every release, and while it lives the local commander does not attack with
// "Fire1" (`not_atk`).
//
//   plat::Entity* ghost = CreHome::Begin(world, home_template, idd);  // the build slot's press
//
// A spot is red while the 4 × 4 unit box at the ghost touches a body of a layer in `layerNot`, while
// the ghost is less than 20 units from where it began (a tap on a slot places nothing), and while
// the pointer is over the interface (a building never goes under a panel). A label over the ghost
// says which of these holds (`why`), so a red ghost is never a riddle.
#pragma once
#include "model/template_values.h"
#include "platform/entity.h"
#include "platform/physics.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CreHome final : public plat::Behaviour {
 public:
  static constexpr float kBox = 4;           // world units: side of the blocking test's box
  static constexpr float kMinDrag = 20;      // world units from `begin` before a spot can be white
  static constexpr float kArenaLimit = 249;  // world units: the ghost stays within ±249 in x and y
  static constexpr plat::Color kWhite{1, 1, 1, 1};
  static constexpr plat::Color kRed{1, 0, 0, 1};
  static constexpr const char* kLabelName = "Why";  // the child that says why the ghost is red
  static constexpr float kLabelFont = 1.4f;         // world units

  // Why the ghost is red, the first that holds in this order.
  enum class Why { none, over_panel, blocked, too_near };

  std::vector<std::string> notCre;  // read by no behaviour
  plat::Vec3 begin{};               // where the ghost stood when it started
  std::int32_t idd = 0;             // building kind: index into the catalogue's homegame_data
  plat::LayerMask layerNot = 0;     // layers whose bodies block placement
  Why why = Why::none;              // this frame's verdict in words (none: white)

  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // The ghost's place for a pointer at p: each coordinate cut toward zero to a whole unit, then
  // clamped to ±249 (z = 0).
  static plat::Vec3 Snap(plat::Vec2 p);
  // "Home/" + the name with every "(Clone)" removed.
  static std::string ResourcePath(std::string_view ghost_name);
  // A ghost of template `t` (kind idd) at the pointer, not snapped: its CreHome on, its building,
  // tower and trap off, its colliders off (it pushes nothing), on layer "HeroMe". nullptr when the
  // template is unknown.
  static plat::Entity* Begin(plat::World& w, const Home_Template& t, int idd);

  // The ghost's verdict: the colour of its first sprite renderer (white: placeable).
  plat::Color verdict() const;
  // What the label over the ghost says for `w` ("" for none).
  static const char* WhyText(Why w);

 private:
  void paint(plat::Color c);
  void show_why();
  void place();
};

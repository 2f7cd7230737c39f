// Where the recruit and build slots lie on the screen: rows of square slots along the bottom edge,
// wrapping onto further lines instead of running off the window, kept clear of the on-screen
// joystick and attack button (phones) with the rim where they take fingers, and of the right-hand column (minimap and scoreboard), and
// made smaller, down to kMinSlot, when the lines would otherwise climb past kMaxHeightShare of the
// window's height or over the commander, who stands at the window's middle. When even slots of
// kMinSlot do not fit (a phone with most hero kinds open), the recruit slots go in pages: the last
// place of their lines is a page button, and the slots of the other pages are hidden, their hot
// keys still working.
//
//   SlotArea          the free band along the bottom of a window, in window pixels
//   FreeSlotArea      that band for a window, given where the touch controls are (when shown)
//   LayOutSlotGroups  every slot's rectangle: the groups one above the other, the first group
//                     lowest (the recruit row), each group wrapped into lines left to right
//   Slot_Layout       the behaviour that applies it each frame to the two panels of UI_Hero
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

#include <optional>
#include <vector>

constexpr float kSlotPixels = 64;        // a slot's side when there is room
constexpr float kMinSlot = 40;           // pixels: the smallest side a fingertip still hits
constexpr float kSlotGap = 6;            // pixels between slots and between lines
constexpr float kSlotMargin = 12;        // pixels from the window's left and bottom edges
constexpr float kRightColumn = 280;      // pixels kept free at the right: minimap and scoreboard
constexpr float kMaxHeightShare = 0.6f;  // of the window's height, the most the lines may take
constexpr float kCommanderClear = 30;    // pixels below the window's middle the lines keep free: the commander
// A full-sized slot's hot key and cost strip; smaller slots scale them, down to the least
// type that still reads.
constexpr float kSlotKeyFont = 15, kMinSlotKeyFont = 11;
constexpr float kSlotCostFont = 11, kMinSlotCostFont = 9;
constexpr float kSlotCostHeight = 28;
constexpr float kNarrowSlot = 56;  // pixels: below this a slot's costs run without spaces

struct SlotArea {
  float left = 0, right = 0;  // window pixels: the band's horizontal extent
  float bottom = 0;           // window pixels: the lowest line's lower edge
  float max_height = 0;       // pixels the lines may rise above `bottom`
};

SlotArea FreeSlotArea(plat::Vec2 window, std::optional<plat::UiPixelRect> stick,
                      std::optional<plat::UiPixelRect> button);

// How the first group is paged when its lines do not all fit.
struct SlotPages {
  int pages = 1;           // 1: not paged
  int page = 0;            // the page shown, 0 .. pages - 1
  int per_page = 0;        // slots on a page
  plat::UiPixelRect more;  // the page button (when pages > 1)
};

// Rectangles per group, in the groups' order; `counts` slots in each. The first group shows page
// `page` (taken modulo the pages) when it pages; its hidden slots get rectangles of no size. What
// the paging came to goes to `paging` when given.
std::vector<std::vector<plat::UiPixelRect>> LayOutSlotGroups(const SlotArea& area, const std::vector<int>& counts,
                                                             int page = 0, SlotPages* paging = nullptr);

// On the match canvas: lays out UI_Hero's build panel above its recruit panel every frame, in the
// window the canvas was last drawn in, with the recruit panel's page button ("More") when it pages.
class Slot_Layout final : public plat::Behaviour {
 public:
  void LateUpdate() override;
  // The page button's press: the next page, the first after the last.
  void NextPage();

  int page = 0;                  // the recruit page shown
  plat::Ref<plat::Entity> more;  // the page button, made the first time the slots page
};

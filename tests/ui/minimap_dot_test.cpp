// Sides apart on the minimap: every commander's dot in its player's palette colour, this player's
// own dot larger than the others' and on a white ring.
#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/world.h"

#include "tests/support/match_content.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// Both commanders live in one world without a room, so the test sets by hand what tells them
// apart, then compares the sprites under their dots.
TEST(MinimapDot, OwnDotIsLargerAndRingedOthersTakeTheirPlayersColour) {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  auto d = std::make_unique<Scr_GameData>();
  // owner_color indexes this list: 1 gives the red, 2 the blue. Entry 0 is white, so a dot that
  // ignored its owner's colour and stayed white would fail below.
  d->color = {{1, 1, 1, 1}, {0.91f, 0.18f, 0.18f, 1}, {0.2f, 0.45f, 1, 1}};
  Match_Context::Of(w).catalogue = std::move(d);
  testsupport::register_match_content(templates);

  Player_Control* mine = w.Instantiate(path::kPlayer, {}, 0)->Get<Player_Control>();
  Player_Control* theirs = w.Instantiate(path::kPlayer, {}, 0)->Get<Player_Control>();
  mine->owner_color = 1;
  theirs->owner_color = 2;
  theirs->is_mine = false;
  // A frame of zero seconds starts the behaviours without advancing time; colours and ownership
  // are set before it.
  w.Frame(0);

  Entity* my_dot = mine->entity().Find("MapDot");
  Entity* their_dot = theirs->entity().Find("MapDot");
  ASSERT_TRUE(my_dot && their_dot);
  const auto* mr = my_dot->Get<SpriteRenderer>();
  const auto* tr = their_dot->Get<SpriteRenderer>();
  ASSERT_TRUE(mr && tr);
  EXPECT_EQ(mr->color, (Color{0.91f, 0.18f, 0.18f, 1}));
  EXPECT_EQ(tr->color, (Color{0.2f, 0.45f, 1, 1}));
  // The margin is strict: against a width of 1, the own dot must exceed 1.3.
  EXPECT_GT(mr->size.x, tr->size.x * 1.3f);
  Entity* ring = my_dot->Find("MapRing");
  ASSERT_NE(ring, nullptr) << "no ring round this player's dot";
  const auto* rr = ring->Get<SpriteRenderer>();
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->color, (Color{1, 1, 1, 1}));
  EXPECT_GT(rr->size.x, mr->size.x);
  // The ring is wider than the dot, so drawn in front it would cover it.
  EXPECT_LT(rr->sort_order, mr->sort_order) << "the ring lies behind the dot";
  EXPECT_EQ(ring->layer, my_dot->layer) << "drawn by the minimap camera only";
  EXPECT_EQ(their_dot->Find("MapRing"), nullptr);
}

}  // namespace

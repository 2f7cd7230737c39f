// The match's scoreboard: a screen canvas "Scoreboard" in the right-hand column under the minimap,
// where nothing else of the match interface sits. It holds Table with kRows rows of text on a dim
// backing (readable over the grass); each row's child 0 is the player's colour chip. In a window
// too low for all rows between the minimap and the bottom edge (or a phone's attack button) the
// rows grow smaller and only the leaders' rows that fit are shown.
#pragma once
#include "platform/world.h"

class Table;

inline constexpr int kScoreboardRows = 12;  // a full room

// Builds the scoreboard into `w` and returns its Table (top = kScoreboardRows).
Table* BuildScoreboard(plat::World& w);

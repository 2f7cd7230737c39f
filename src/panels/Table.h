// The scoreboard of the match: a panel of text rows that ranks the room's players by score, and the
// place where this player's score is published to the other clients.
//
// Every 3 s (routine Load_Score, first refresh at once) one refresh:
//   outside a room  row 0 shows the relay client's connection state; the other rows are left alone
//   in a room       the local commander's player_score becomes this player's "score" property, then
//                   every player of the room is ranked by its "score" (absent: 0), highest first,
//                   equal scores in the room's player order, and rows 0 .. top-1 show
//                   " <nickname> - <score>"; every later row is cleared.
// Each row's first child, when it has a UiImage, is a colour chip tinted with that player's palette
// colour (property "color" into Scr_GameData.color); it is hidden on rows without a player.
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"
#include "platform/routine.h"
#include "ui/ScrCanvasObj.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One row record, built afresh at each refresh.
struct Table_score {
  std::string info_player;  // " " + nickname
  std::int32_t score = 0;
  int color = -1;  // the player's palette index, -1 when it has none
};

class Table : public plat::Behaviour {
 public:
  static constexpr float kRefreshSeconds = 3;
  // After the name of a player whose connection broke.
  static constexpr const char* kReconnecting = ScrCanvasObj::kReconnecting;

  std::vector<plat::Ref<plat::Entity>> info_player_obj;  // rows, row 0 at the top; each has a UiText
  std::int32_t top = 12;                                 // rows that may hold players, 0 .. info_player_obj.size()

  // The local commander's score, or nothing while there is none. Empty: the world's recruit panels' player's
  // Player_Control (tests with several clients in one process give each board its own).
  std::function<std::optional<std::int32_t>()> local_score;

  void Start() override;
  plat::Routine Load_Score();
  // One refresh, as described above.
  void Refresh();

  // The records ordered by score, highest first; equal scores keep their order.
  static std::vector<Table_score> Rank(std::vector<Table_score> records);
  // The text of each of `rows` rows for ranked records and `top`.
  static std::vector<std::string> RowTexts(const std::vector<Table_score>& ranked, int rows, std::int32_t top);

 private:
  std::optional<std::int32_t> commander_score() const;
  void set_row(std::size_t i, const std::string& text, int color);
};

/*
 * Keeps the scoreboard current: a routine begun in Start calls Refresh, then waits kRefreshSeconds
 * and repeats. Inside a room, Refresh publishes the local score, gathers a record per player and
 * passes the records through Rank and RowTexts before set_row writes each row and its colour chip.
 */
#include "panels/Table.h"

#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/network.h"

#include <algorithm>

void Table::Start() { StartRoutine(Load_Score()); }

plat::Routine Table::Load_Score() {
  for (;;) {
    Refresh();
    co_await plat::WaitSeconds{kRefreshSeconds};
  }
}

std::vector<Table_score> Table::Rank(std::vector<Table_score> records) {
  // The sort must be stable, or players with equal scores could trade rows between refreshes.
  std::stable_sort(records.begin(), records.end(),
                   [](const Table_score& a, const Table_score& b) { return a.score > b.score; });
  return records;
}

// With 3 records, 5 rows and top 2, the first two texts are filled and the other three stay empty,
// which clears those rows. A negative top is never reached, so it sets no limit.
std::vector<std::string> Table::RowTexts(const std::vector<Table_score>& ranked, int rows, std::int32_t top) {
  std::vector<std::string> texts(static_cast<std::size_t>(std::max(0, rows)));
  // The fill stops at `top` or at the last record, whichever comes first, and never past the rows.
  for (std::size_t i = 0; i < ranked.size() && i < texts.size() && static_cast<std::int64_t>(i) != top; ++i)
    texts[i] = ranked[i].info_player + " - " + std::to_string(ranked[i].score);
  return texts;
}

// A local_score that is set decides alone, even when it returns nothing. Otherwise a missing link
// on the way to the commander gives nothing, and Refresh then leaves the published score as it
// was.
std::optional<std::int32_t> Table::commander_score() const {
  if (local_score) return local_score();
  UI_Hero* ui = Match_Context::Of(world()).hero_panels;
  if (!ui) return std::nullopt;
  plat::Entity* commander = ui->player.get();
  if (!commander || commander->destroying()) return std::nullopt;
  const auto* pc = commander->Get<Player_Control>();
  if (!pc) return std::nullopt;
  return pc->player_score;
}

void Table::set_row(std::size_t i, const std::string& text, int color) {
  plat::Entity* row = info_player_obj[i].get();
  if (!row) return;
  if (auto* t = row->Get<plat::UiText>()) t->text = text;
  if (row->children().empty()) return;
  plat::Entity* chip = row->children().front();
  auto* img = chip->Get<plat::UiImage>();
  if (!img) return;
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  // Records beyond top still arrive here with their colour but with empty text, so the text test
  // is what hides their chips.
  const bool has_color = !text.empty() && data && color >= 0 && static_cast<std::size_t>(color) < data->color.size();
  if (has_color) img->color = data->color[static_cast<std::size_t>(color)];
  chip->SetActive(has_color);
}

void Table::Refresh() {
  if (info_player_obj.empty()) return;
  plat::Network* net = world().network();
  if (!net || !net->client().in_room()) {
    set_row(0, net ? net->client().state_name() : "", -1);
    return;
  }
  plat::net::Client& client = net->client();
  if (std::optional<std::int32_t> mine = commander_score())
    client.set_properties({{prop::kScore, plat::net::Value(*mine)}});

  std::vector<Table_score> records;
  for (const plat::net::Player* p : client.players()) {
    // A player whose connection broke keeps its row (and its seat) while it comes back.
    const bool away = p->away || (p->is_local && client.reconnecting());
    records.push_back({" " + p->nickname + (away ? kReconnecting : ""), p->property(prop::kScore).as_int(0),
                       p->property(prop::kColor).as_int(-1)});
  }
  records = Rank(std::move(records));
  const std::vector<std::string> texts = RowTexts(records, static_cast<int>(info_player_obj.size()), top);
  for (std::size_t i = 0; i < texts.size(); ++i) set_row(i, texts[i], i < records.size() ? records[i].color : -1);
}

#include "apps/game/status.h"

#include "apps/game/net_session.h"
#include "buildings/Home_Status.h"
#include "commander/Player_Control.h"
#include "content/flow_scenes.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/widgets.h"
#include "platform/world.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace game {

namespace {

// The lobby's room buttons as drawn: each one's name (child 0) and player count (child 1).
nlohmann::json lobby_rooms(plat::World& world) {
  nlohmann::json rooms = nlohmann::json::array();
  const plat::Entity* list = world.scene() == scene::kRoomName ? world.Find(kRoomListName) : nullptr;
  if (!list) return rooms;
  for (const plat::Entity* b : list->children()) {
    if (b->destroying() || b->child_count() < 2) continue;
    const auto* name = b->child(0)->Get<plat::UiText>();
    const auto* count = b->child(1)->Get<plat::UiText>();
    if (name && count) rooms.push_back({{"name", name->text}, {"count", count->text}});
  }
  return rooms;
}

// The match's scoreboard as drawn: each row's text that holds a player, top row first.
nlohmann::json board_rows(plat::World& world) {
  nlohmann::json rows = nlohmann::json::array();
  const plat::Entity* board = world.scene() == scene::kRoomGame ? world.Find("Table") : nullptr;
  if (!board) return rows;
  for (const plat::Entity* r : board->children())
    if (const auto* t = r->Get<plat::UiText>(); t && !t->text.empty()) rows.push_back(t->text);
  return rows;
}

}  // namespace

void Status::Maybe(plat::World& world, double t) {
  if (every_ <= 0) return;
  // Zero marks a schedule not yet begun, so the first line comes after one full period rather than
  // at time 0.
  if (next_ == 0) next_ = every_;
  if (t + 1e-9 < next_) return;
  // A late frame gets one line, not one per missed period: with every_ 2, next_ 2 and t 7, next_
  // then steps past 4 and 6 to 8.
  Print(world, t);
  while (next_ <= t + 1e-9) next_ += every_;
}

void Status::Print(plat::World& world, double t) {
  std::printf("%s\n", Line(world, t).c_str());
  std::fflush(stdout);
}

std::string Status::Line(plat::World& world, double t) const {
  nlohmann::json line;
  line["t"] = std::round(t * 10.0) / 10.0;
  line["scene"] = world.scene();
  line["frames"] = world.frame_count();  // frames run so far: their rate over time is the frame rate
  if (session_) {
    plat::net::Client& c = session_->client();
    line["net"] = c.state_name();
    line["room"] = c.in_room() ? c.room_name() : std::string();
    line["master"] = c.is_master();
    nlohmann::json players = nlohmann::json::array();
    for (const plat::net::Player* p : c.players()) {
      nlohmann::json pj;
      pj["name"] = p->nickname;
      pj["score"] = p->property(prop::kScore).as_int(0);
      pj["color"] = p->property(prop::kColor).as_int(0);
      // Its connection broke and the relay keeps its seat (this client's own, while it reconnects).
      pj["reconnecting"] = p->away || (p->is_local && c.reconnecting());
      players.push_back(std::move(pj));
    }
    line["players"] = std::move(players);
  }
  if (nlohmann::json lobby = lobby_rooms(world); !lobby.empty()) line["lobby"] = std::move(lobby);
  if (nlohmann::json board = board_rows(world); !board.empty()) line["board"] = std::move(board);
  // The lobby's status line as the player reads it (the connection state, and why it failed).
  if (const plat::Entity* s = world.scene() == scene::kRoomName ? world.Find("txt_status") : nullptr)
    if (const auto* text = s->Get<plat::UiText>()) line["lobby_status"] = text->text;
  line["tags"] = world.CountTags();
  // This player's commander, while it exists.
  for (plat::Entity* e : world.FindAllWithTag(tag::kPlayer)) {
    const auto* pc = e->Get<Player_Control>();
    if (!pc || !pc->is_mine || e->destroying()) continue;
    const plat::Entity* box = pc->hero.get();
    line["me"] = {{"food", std::round(pc->food)},
                  {"wood", std::round(pc->wood)},
                  {"ston", std::round(pc->ston)},
                  {"gold", std::round(pc->gold)},
                  {"hp", std::round(pc->player_hp)},
                  {"heroes", box ? box->child_count() : 0},
                  {"heroMax", pc->heroMax},
                  {"score", pc->player_score},
                  {"kills", pc->kills},
                  {"buildings", CountBuildings(world, e)},
                  {"x", e->position().x},
                  {"y", e->position().y}};
    // Hero kinds open to recruiting: the recruit panel's slot buttons.
    int unlocked = 0;
    if (const UI_Hero* ui = Match_Context::Of(world).hero_panels)
      if (const plat::Entity* panel = ui->panel_hero.get())
        for (const plat::Entity* slot : panel->children()) unlocked += slot->Get<SlotHero>() ? 1 : 0;
    line["me"]["unlocked"] = unlocked;
    break;
  }
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace game

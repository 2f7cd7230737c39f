#include "apps/game/status.h"

#include "apps/game/net_session.h"
#include "buildings/Home_Status.h"
#include "commander/Player_Control.h"
#include "model/scr_gamedata.h"
#include "platform/world.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace game {

bool CheckDesignerData(std::string& problem) {
  // Each problem has been logged at error level, naming its file, entry and field.
  problem = Scr_GameData::Check();
  return problem.empty();
}

void Status::Maybe(plat::World& world, double t) {
  if (every_ <= 0) return;
  if (next_ == 0) next_ = every_;
  if (t + 1e-9 < next_) return;
  Print(world, t);
  while (next_ <= t + 1e-9) next_ += every_;
}

void Status::Print(plat::World& world, double t) {
  nlohmann::json line;
  line["t"] = std::round(t * 10.0) / 10.0;
  line["scene"] = world.scene();
  if (session_) {
    plat::net::Client& c = session_->client();
    line["net"] = c.state_name();
    line["room"] = c.in_room() ? c.room_name() : std::string();
    line["master"] = c.is_master();
    nlohmann::json players = nlohmann::json::array();
    for (const plat::net::Player* p : c.players()) {
      nlohmann::json pj;
      pj["name"] = p->nickname;
      pj["score"] = p->property("score").as_int(0);
      pj["color"] = p->property("color").as_int(0);
      players.push_back(std::move(pj));
    }
    line["players"] = std::move(players);
  }
  line["tags"] = world.CountTags();
  // This player's commander, while it exists.
  for (plat::Entity* e : world.FindAllWithTag("Player")) {
    const auto* pc = e->Get<Player_Control>();
    if (!pc || !pc->is_mine || e->destroying()) continue;
    const plat::Entity* box = pc->hero.get();
    line["me"] = {{"food", std::round(pc->food)}, {"wood", std::round(pc->wood)}, {"ston", std::round(pc->ston)},
                  {"gold", std::round(pc->gold)}, {"hp", std::round(pc->player_hp)},
                  {"heroes", box ? box->child_count() : 0}, {"heroMax", pc->heroMax}, {"score", pc->player_score},
                  {"buildings", CountBuildings(world, e)}};
    break;
  }
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace game

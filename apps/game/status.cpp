#include "apps/game/status.h"

#include "platform/world.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace game {

bool CheckDesignerData(std::string& problem) {
  problem.clear();
  return true;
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
  line["tags"] = world.CountTags();
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace game

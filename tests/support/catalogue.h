// A catalogue of the test's own for every world built from a set of templates (each world's match
// context takes it when the game first asks for it):
//
//   testsupport::use_catalogue(templates, one_sword_catalogue());
#pragma once
#include "model/match_context.h"
#include "platform/world.h"

#include <memory>

namespace testsupport {

inline void use_catalogue(plat::Templates& templates, std::shared_ptr<const Scr_GameData> data) {
  templates.AddContextWiring(
      [data = std::move(data)](plat::WorldContext& context) { static_cast<Match_Context&>(context).catalogue = data; });
}

}  // namespace testsupport

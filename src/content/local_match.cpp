/*
 * Creates the player's commander when the match starts, marks it as owned here, gives it a name
 * and colour, and moves the camera to it. If the commander cannot be created, nothing after that
 * step happens.
 */
#include "content/local_match.h"

#include "commander/Player_Control.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/world.h"
#include "ui/FollowTarget.h"

void Local_Commander::Start() {
  plat::Prefs& prefs = world().prefs();
  Match_Context& match = Match_Context::Of(world());
  const bool test = prefs.GetInt(pref::kTest, 0) == 1;
  // With arena_half at 200, r is 100 and both coordinates are whole numbers from -100 to 100; test
  // mode uses the origin.
  const int r = static_cast<int>(arena_half / 2);
  const plat::Vec3 at = test ? plat::Vec3{}
                             : plat::Vec3{static_cast<float>(plat::Random::Range(-r, r + 1)),
                                          static_cast<float>(plat::Random::Range(-r, r + 1)), 0};
  plat::Entity* e = world().Instantiate(path::kPlayer, at, 0);
  if (!e) return;
  auto* pc = e->Get<Player_Control>();
  if (!pc) return;
  pc->is_mine = true;
  pc->owner_nickname = prefs.GetString(pref::kName, "gust" + std::to_string(plat::Random::Range(100, 1000)));
  const Scr_GameData* data = match.Catalogue();
  // Without a catalogue the colour index falls back to 0.
  const int colors = data ? static_cast<int>(data->color.size()) : 1;
  pc->owner_color = plat::Random::Range(0, colors);
  player = e->ref();
  // The camera starts over the commander; the follower eases after it from there.
  if (FollowTarget* f = match.follow) {
    // Only x and y follow the commander; the camera keeps its own z.
    const plat::Vec3 c = f->entity().position();
    f->entity().set_position({at.x, at.y, c.z});
  }
}

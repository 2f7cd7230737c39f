/*
 * Moves on as soon as it starts; any nonzero stored flag counts as answered.
 */
#include "flow/loading.h"

#include "model/contract.h"
#include "platform/prefs.h"
#include "platform/world.h"

void loading::Start() {
  world().LoadScene(world().prefs().GetInt(pref::kResultGdpr, 0) != 0 ? scene::kRoomStart : scene::kGDPR);
}

#include "flow/loading.h"

#include "platform/prefs.h"
#include "platform/world.h"

void loading::Start() {
  world().LoadScene(world().prefs().GetInt("result_gdpr", 0) != 0 ? "room_start" : "GDPR");
}

#include "panels/UI_Menu.h"

#include "model/contract.h"
#include "model/match_context.h"
#include "platform/network.h"
#include "platform/world.h"

void UI_Menu::Start() { Match_Context::Of(world()).menu = this; }

void UI_Menu::OnDestroy() {
  if (UI_Menu*& in = Match_Context::Of(world()).menu; in == this) in = nullptr;
}

void UI_Menu::BtnExit() {
  if (chk) return;
  chk = true;
  plat::Network* n = world().network();
  if (n && n->client().in_room()) {
    n->client().leave_room();  // the left-room event takes the client to the lobby
  } else {
    world().LoadScene(scene::kRoomName);  // a match without a room has nothing to leave
  }
}

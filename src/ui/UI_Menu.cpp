#include "ui/UI_Menu.h"

#include "model/contract.h"
#include "platform/network.h"
#include "platform/world.h"

UI_Menu* UI_Menu::instance = nullptr;

void UI_Menu::Start() { instance = this; }

void UI_Menu::OnDestroy() {
  if (instance == this) instance = nullptr;
}

void UI_Menu::BtnExit() {
  if (chk) return;
  chk = true;
  plat::Network* n = plat::Network::current();
  if (n && n->client().in_room()) {
    n->client().leave_room();  // the left-room event takes the client to the lobby
  } else {
    world().LoadScene(scene::kRoomName);  // a match without a room has nothing to leave
  }
}

// The scenes from launch to the match, each a screen drawn with the engine's widgets:
//
//   "loading"     the first scene: `loading` sends the player on to "GDPR" or "room_start"
//   "GDPR"        the consent question (`GDPR`): question, yes, no, privacy policy, close, and the
//                 two after-answer panels
//   "room_start"  the start screen (`UI_Start`): the lobby after 5 s, the online button and its
//                 offline notice
//   "room_name"   the lobby (`ConnectLobby`): region chooser, name field, back, the 15 room
//                 buttons in "RoomList", status line, connecting panel, test start and reward
//   "BtnRoom"     the lobby's room button: child 0 the room's name, child 1 its player count
//
// Controls are sized for a finger on a phone (at least 56 pixels high).
#pragma once
#include "platform/world.h"

inline constexpr const char* kRoomListName = "RoomList";  // the lobby's list container

void RegisterFlowScenes(plat::Templates& templates, plat::Scenes& scenes);

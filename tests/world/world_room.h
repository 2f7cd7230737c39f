// Two clients of one room on the in-process relay with the world's templates: the resource nodes,
// the commander and hero templates, and a stand-in "mon01" (tag "Monster") for the monster the
// spawner creates.
#pragma once
#include "content/world.h"
#include "model/contract.h"
#include "tests/support/match_room.h"

namespace worldtest {

using testsupport::one_sword_catalogue;
using Side = testsupport::CameraSide;

// The room with the resource nodes and a stand-in "mon01" (tag "Monster") registered, and each
// client's map container.
struct WorldRoom : testsupport::TwoClientRoom {
  WorldRoom() : TwoClientRoom(R"({"transfer":{"allow":["Wood","Food","Ston","mon01"]}})") {
    RegisterWorldTemplates(templates, World_Values{});
    templates.Register(path::kMonster, [](plat::Entity& root) { root.tag = tag::kMonster; });
    for (Side* s : {&a, &b}) s->world.Create("Map")->tag = tag::kMap;
  }
};

}  // namespace worldtest

// Two clients of one room on the in-process relay, with the commander and hero templates: the
// fixture of the tests of heroes across clients.
#pragma once
#include "tests/support/match_room.h"

namespace herotest {
using namespace plat;

using Side = testsupport::CameraSide;
using testsupport::one_sword_catalogue;

struct HeroNetworkTest : testsupport::TwoClientRoom {
  HeroNetworkTest() : TwoClientRoom(R"({"transfer":{"allow":[]}})") {}
};

}  // namespace herotest

// The designer data, read and checked once before the game starts.
#pragma once
#include "platform/world.h"

#include <string>

namespace game {

// Reads every designer-data file the game needs (the catalogue, the templates' and the scene's
// values, the pictures, the build's settings) and registers the templates and scenes. False when
// one of them cannot be used: each problem is logged at error level, naming the file, the line
// where there is one, and what is wrong; `problem` holds the first. An optional file that cannot
// be used (a house ad's picture) is named in the log and its feature stays off.
bool LoadDesignerData(plat::World& world, std::string& problem);

}  // namespace game

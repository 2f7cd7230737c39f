// Buttons and keys as the game reads them frame by frame: a press fed between two frames goes
// down in the next frame even when it was released again before that frame began (a key tapped
// faster than a frame), and each press goes down once.
#include "platform/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat {
namespace {

// What the game sees of one button over frames, each frame fed a list of presses (true) and
// releases (false) before it begins: "D" down, "U" up, "H" held, "-" none.
std::string seen(const std::vector<std::vector<bool>>& fed_before_each_frame) {
  Input in;
  std::string out;
  for (const auto& fed : fed_before_each_frame) {
    for (bool held : fed) in.SetButton("Q", held);
    in.BeginFrame();
    out += in.GetKeyDown("Q") ? 'D' : in.GetButtonUp("Q") ? 'U' : in.GetKey("Q") ? 'H' : '-';
  }
  return out;
}

TEST(InputTest, EveryPressGoesDownInTheNextFrame) {
  struct Case {
    const char* what;
    std::vector<std::vector<bool>> fed;
    std::string frames;
  };
  const Case cases[] = {
      {"held over frames", {{true}, {}, {}, {false}, {}}, "DHHU-"},
      {"tapped within one frame", {{true, false}, {}, {}}, "DU-"},
      {"two taps, each within its frame", {{true, false}, {true, false}, {}}, "DDU"},
      {"released and pressed again between frames", {{true}, {false, true}, {}}, "DDH"},
      {"a release alone", {{false}, {}}, "--"},
      {"fed held twice is one press", {{true}, {true}, {false}}, "DHU"},
  };
  for (const Case& c : cases) EXPECT_EQ(seen(c.fed), c.frames) << c.what;
}

}  // namespace
}  // namespace plat

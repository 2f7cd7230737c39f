// A world's match context: one per world, wired once by what its templates registered (also what
// they register later), shared with the template worlds read for it, and alive for the behaviours
// that end with the world.
#include "model/match_context.h"

#include "platform/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat;

namespace {

struct MatchContextTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
};

TEST_F(MatchContextTest, EachWorldHasItsOwnAndEveryWiringRunsOncePerWorldWhenEverItWasAdded) {
  std::vector<std::string> ran;
  templates.AddContextWiring([&](WorldContext& c) {
    ran.push_back("first");
    static_cast<Match_Context&>(c).room_to_rejoin = "eu 3";
  });
  World a{templates, scenes}, b{templates, scenes};
  Match_Context& in_a = Match_Context::Of(a);
  EXPECT_EQ(&Match_Context::Of(a), &in_a) << "the same context on every call";
  EXPECT_NE(&Match_Context::Of(b), &in_a) << "another world, another context";
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first"}));

  // Content registered after a world was made still wires it, once, after what came before.
  templates.AddContextWiring([&](WorldContext& c) {
    ran.push_back("second");
    static_cast<Match_Context&>(c).room_to_rejoin += " again";
  });
  EXPECT_EQ(Match_Context::Of(a).room_to_rejoin, "eu 3 again");
  EXPECT_EQ(Match_Context::Of(a).room_to_rejoin, "eu 3 again");
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first", "second"}));

  // What one world's behaviours set stays in that world.
  in_a.pilot.room = 7;
  in_a.links.addHero = [](int) {};
  EXPECT_EQ(Match_Context::Of(b).pilot.room, -1);
  EXPECT_FALSE(Match_Context::Of(b).links.addHero);
  EXPECT_EQ(Match_Context::Of(b).room_to_rejoin, "eu 3 again");
}

// A template's own world (read for its values) reaches the context of the world it was read for:
// a builder that asks for the catalogue there does not load one of its own.
TEST_F(MatchContextTest, ATemplatesOwnWorldSharesTheContextAndPreferencesOfItsWorld) {
  Match_Context* seen = nullptr;
  Prefs* prefs_seen = nullptr;
  templates.Register("Probe", [&](Entity& root) {
    seen = &Match_Context::Of(root.world());
    prefs_seen = &root.world().prefs();
  });
  World w{templates, scenes};
  ASSERT_NE(w.Prefab("Probe"), nullptr);
  EXPECT_EQ(seen, &Match_Context::Of(w));
  EXPECT_EQ(prefs_seen, &w.prefs());
}

struct Ender final : Behaviour {
  std::string* out = nullptr;
  void OnDestroy() override { *out = Match_Context::Of(world()).room_to_rejoin; }
};

TEST_F(MatchContextTest, BehavioursThatEndWithTheWorldStillReachItsContext) {
  std::string read;
  {
    World w{templates, scenes};
    Match_Context::Of(w).room_to_rejoin = "us 1";
    w.Create("ender")->Add<Ender>()->out = &read;
    w.Frame(0);
  }
  EXPECT_EQ(read, "us 1");
}

}  // namespace

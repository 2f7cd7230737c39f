// The match lifecycle: colour choice, and several clients on the in-process relay, each running the
// match scene with its controller, panels and commander, stepped together.
#include "commander/Player_Control.h"
#include "content/content.h"
#include "content/match.h"
#include "flow/ConnectAndJoinRandom.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Detail.h"
#include "panels/UI_Hero.h"
#include "panels/UI_Menu.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/system.h"

#include "tests/support/match_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace plat;

namespace {

TEST(ColourChoice, NeverTakesAnIndexInUse) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    Random::Seed(seed);
    const int c = ConnectAndJoinRandom::ChooseColor({0, 3, 7}, 13);  // 0: this player, no colour yet
    ASSERT_GE(c, 1);
    ASSERT_LT(c, 13);
    ASSERT_NE(c, 3);
    ASSERT_NE(c, 7);
  }
  EXPECT_EQ(ConnectAndJoinRandom::ChooseColor({0, 1, 2}, 4), 3);  // the one free index
  EXPECT_EQ(ConnectAndJoinRandom::ChooseColor({0, 1}, 2), -1);    // none free: no endless draw
}

net::RegionMap in_process() {
  net::RegionMap r;
  r.set_all("in-process");
  return r;
}

// Stands in for the lobby: joining the room makes a synchronized load of the match scene, so the
// room's events wait for the scene.
struct Lobby : net::Listener {
  net::Client* client = nullptr;
  void on_joined_room() override { client->load_scene(scene::kRoomGame); }
};

// One client: its world with the match scene, its relay client and network.
struct Side {
  Side(net::LocalRelay& relay, Templates& t, Scenes& s, std::string nick)
      : world(t, s), client(relay.transports(), in_process()), network(world, client), name(std::move(nick)) {
    lobby.client = &client;
    network.flow = &lobby;
    network.service_each_frame = false;  // the fixture services each client with the injected time
  }
  World world;
  net::Client client;
  Network network;
  Lobby lobby;
  std::string name;
  UI_Hero* ui = nullptr;
  UI_Menu* menu = nullptr;

  // This client's commander, and the copy of another player's commander here.
  Player_Control* commander_of(const std::string& nickname) {
    for (Entity* e : world.FindAllWithTag(tag::kPlayer))
      if (auto* pc = e->Get<Player_Control>(); pc && pc->player_name == nickname && !e->destroying()) return pc;
    return nullptr;
  }
  int count(const char* tag) {
    auto tags = world.CountTags();
    return tags.count(tag) ? tags[tag] : 0;
  }
};

struct MatchFlowTest : ::testing::Test {
  MatchFlowTest() {
    auto d = std::make_unique<Scr_GameData>();
    d->KeyHero = {"1", "2", "3", "4", "5"};
    for (int i = 0; i < 13; ++i) d->color.push_back({static_cast<float>(i) / 13.f, 0.5f, 0.5f, 1});
    for (int i = 0; i < 5; ++i) {
      hero_data h;
      h.hero_spr = {"h" + std::to_string(i) + ".png"};
      h.food = 10;
      d->herogame_data.push_back(h);
    }
    catalogue = std::move(d);
    // Read when each client's world first asks: a test may put another catalogue here before.
    templates.AddContextWiring([this](WorldContext& c) { static_cast<Match_Context&>(c).catalogue = catalogue; });
    testsupport::register_match_content(templates);
    // empty here
    for (const char* other : {scene::kRoomName, scene::kRoomStart}) scenes.Register(other, [](World&) {});
    scenes.Register(scene::kRoomGame, [](World& w) {
      w.Create("HomeMe")->tag = tag::kHomeMe;
      BuildMatchInterface(w, {});
      w.Create("ConnectAndJoinRandom")->Add<ConnectAndJoinRandom>();
    });
  }
  ~MatchFlowTest() override {
    System::override_platform(std::nullopt);
    System::override_reachable(std::nullopt);
  }

  Side& add(const std::string& name) {
    sides.push_back(std::make_unique<Side>(relay, templates, scenes, name));
    return *sides.back();
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      now += std::chrono::milliseconds(50);
      relay.set_time(now);
      for (auto& s : sides) {
        s->client.service(now);
        s->world.Frame(0.05f);
        if (!s->ui && s->world.scene() == scene::kRoomGame) {
          for (const auto& e : s->world.entities()) {
            if (auto* u = e->Get<UI_Hero>()) s->ui = u;
            if (auto* m = e->Get<UI_Menu>()) s->menu = m;
          }
        }
      }
      relay.pump();
    }
  }
  // Connects, joins "eu 3" and loads the match scene as the lobby does.
  void enter(Side& s) {
    s.client.set_nickname(s.name);
    ASSERT_TRUE(s.client.connect(region::kEu, "1.0"));
    step(4);
    ASSERT_TRUE(s.client.join_or_create("eu 3"));
    step(4);
    ASSERT_TRUE(s.client.in_room());
    step(6);
  }

  std::shared_ptr<const Scr_GameData> catalogue;  // every client's
  Templates templates;
  Scenes scenes;
  net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":[]}})", nullptr)};
  net::TimePoint now = net::Clock::now();
  std::vector<std::unique_ptr<Side>> sides;
};

TEST_F(MatchFlowTest, LateJoinerSeesEveryCommanderWithItsColourAndName) {
  Side& a = add("Ada");
  Side& b = add("Bo");
  enter(a);
  enter(b);
  Side& c = add("Cy");
  enter(c);
  step(10);
  std::vector<int> colours;
  for (Side* s : {&a, &b, &c}) {
    const net::Player* me = s->client.local_player();
    ASSERT_NE(me, nullptr);
    colours.push_back(me->property(prop::kColor).as_int(-1));
    EXPECT_EQ(me->property(prop::kScore).as_int(-1), 0);
  }
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::adjacent_find(colours.begin(), colours.end()), colours.end()) << "colours must differ";
  for (Side* viewer : {&a, &b, &c}) {
    EXPECT_EQ(viewer->count(tag::kPlayer), 3) << viewer->name;
    for (Side* owner : {&a, &b, &c}) {
      Player_Control* pc = viewer->commander_of(owner->name);
      ASSERT_NE(pc, nullptr) << owner->name << " on " << viewer->name;
      EXPECT_EQ(pc->is_mine, viewer == owner);
      const int idx = owner->client.local_player()->property(prop::kColor).as_int(-1);
      EXPECT_EQ(pc->color, catalogue->color[static_cast<size_t>(idx)]);
      EXPECT_EQ(pc->canvasUI->txt_name->text, owner->name);
      // Whole-number start point inside the arena.
      const Vec3 p = owner->commander_of(owner->name)->entity().position();
      EXPECT_EQ(p.x, std::round(p.x));
    }
  }
  // Every client's recruit panel works on its own commander only.
  EXPECT_EQ(a.ui->commander(), a.commander_of("Ada"));
}

TEST(ColourChoice, OnAClashTheHigherPlayerNumberDrawsAgain) {
  struct Case {
    const char* what;
    int mine, my_number;
    std::vector<std::pair<int, int>> others;
    bool redraw;
  };
  const Case cases[] = {
      {"alone", 4, 1, {}, false},
      {"an earlier player holds it", 4, 3, {{1, 4}, {2, 5}}, true},
      {"a later player holds it: it draws, not this one", 4, 1, {{3, 4}}, false},
      {"only other colours", 4, 3, {{1, 2}, {2, 5}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConnectAndJoinRandom::MustRedraw(c.mine, c.my_number, c.others), c.redraw) << c.what;
}

// Six players who join in the same frame read each other without a colour and draw from the same
// few: some draw one colour. Within a few frames every player has a colour of its own, and every
// client shows each commander in its owner's final colour.
TEST_F(MatchFlowTest, PlayersWhoJoinTogetherEndWithColoursOfTheirOwn) {
  Random::Seed(1);
  auto few = std::make_unique<Scr_GameData>(*catalogue);
  few->color.resize(7);  // 0 is never drawn at first: six players, six colours
  catalogue = std::move(few);
  std::vector<Side*> all;
  for (const char* n : {"A1", "B2", "C3", "D4", "E5", "F6"}) all.push_back(&add(n));
  for (Side* s : all) {
    s->client.set_nickname(s->name);
    ASSERT_TRUE(s->client.connect(region::kEu, "1.0"));
  }
  step(4);
  for (Side* s : all) ASSERT_TRUE(s->client.join_or_create("eu 3"));
  auto own_colours = [&] {
    std::vector<int> c;
    for (Side* s : all)
      if (const net::Player* me = s->client.local_player()) c.push_back(me->property(prop::kColor).as_int(-1));
    return c;
  };
  auto distinct = [](std::vector<int> c) {
    std::sort(c.begin(), c.end());
    return std::adjacent_find(c.begin(), c.end()) == c.end() && !c.empty() && c.front() >= 0;
  };
  bool clashed = false;
  for (int i = 0; i < 12; ++i) {
    step(1);
    const auto c = own_colours();
    if (c.size() == all.size() && std::find(c.begin(), c.end(), -1) == c.end() && !distinct(c)) clashed = true;
  }
  ASSERT_TRUE(clashed) << "the players drew apart at once: nothing was tested";
  step(20);
  const auto c = own_colours();
  ASSERT_EQ(c.size(), all.size());
  EXPECT_TRUE(distinct(c)) << ::testing::PrintToString(c);
  for (Side* viewer : all)
    for (Side* owner : all) {
      Player_Control* pc = viewer->commander_of(owner->name);
      ASSERT_NE(pc, nullptr) << owner->name << " on " << viewer->name;
      const int idx = owner->client.local_player()->property(prop::kColor).as_int(-1);
      EXPECT_EQ(pc->color, catalogue->color[static_cast<size_t>(idx)]) << owner->name << " on " << viewer->name;
      EXPECT_EQ(pc->canvasUI->txt_name->color, pc->color);
    }
}

TEST_F(MatchFlowTest, KillRewardReachesTheKillerEverywhereAndTheDeadPlayerLosesItsEntities) {
  Side& a = add("Ada");
  Side& b = add("Bo");
  Side& c = add("Cy");
  for (Side* s : {&a, &b, &c}) enter(*s);
  step(6);
  // Bo recruits two heroes.
  Player_Control* bo = b.commander_of("Bo");
  ASSERT_NE(bo, nullptr);
  bo->food = 20;
  b.ui->CreHero(0);
  b.ui->CreHero(1);
  step(6);
  for (Side* s : {&a, &b, &c}) EXPECT_EQ(s->count(tag::kHero), 2) << s->name;
  std::vector<float> food_before;
  for (Side* s : {&a, &b, &c}) food_before.push_back(s->commander_of("Ada")->food);

  // Ada's commander is credited with Bo's death, decided on Bo's client.
  bo->TakeDamage(bo->player_hp, &b.commander_of("Ada")->entity());
  bo->TakeDamage(50, &b.commander_of("Ada")->entity());  // dead already: no second reward
  step(8);
  int i = 0;
  for (Side* s : {&a, &b, &c}) {
    Player_Control* ada = s->commander_of("Ada");
    ASSERT_NE(ada, nullptr) << s->name;
    EXPECT_EQ(ada->player_score, 1000) << s->name;
    EXPECT_FLOAT_EQ(ada->food, food_before[static_cast<size_t>(i++)] + 2000) << s->name;
    EXPECT_EQ(s->commander_of("Bo"), nullptr) << s->name;
    EXPECT_EQ(s->count(tag::kHero), 0) << s->name;
    EXPECT_EQ(s->count(tag::kPlayer), 2) << s->name;
  }
  EXPECT_TRUE(b.client.in_room());  // Bo stays in the room without a commander
  step(40);                         // 2 s: the end panel
  EXPECT_TRUE(b.menu->panel_end->active_self());
}

TEST_F(MatchFlowTest, ExitTwiceLeavesOnceAndTheLobbySceneFollowsTwoSecondsLater) {
  Side& a = add("Ada");
  Side& b = add("Bo");
  enter(a);
  enter(b);
  LogCapture log;
  int interstitials = 0;
  Match_Context::Of(b.world).show_interstitial = [&] { ++interstitials; };
  set_log_console(false);
  b.menu->BtnExit();
  b.menu->BtnExit();
  step(4);
  set_log_console(true);
  EXPECT_FALSE(b.client.in_room());
  EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                          [](const LogCapture::Line& l) { return l.text == "OnLeftRoom"; }),
            1);
  EXPECT_TRUE(log.contains("ads"));
  EXPECT_EQ(interstitials, 1) << "one interstitial on leaving";
  EXPECT_EQ(b.world.scene(), scene::kRoomGame);
  step(40);
  EXPECT_EQ(b.world.scene(), scene::kRoomName);
  // The one who stayed: the leaver's commander is cleaned up there.
  EXPECT_EQ(a.count(tag::kPlayer), 1);
}

TEST_F(MatchFlowTest, PauseHandsTheMasterRoleOnOnlyWhenOthersArePresent) {
  Side& a = add("Ada");
  enter(a);
  LogCapture log;
  a.world.ApplicationPause(true);  // what the display does when the window is minimized
  step(4);
  EXPECT_TRUE(log.contains("Pause"));
  EXPECT_TRUE(a.client.is_master());
  Side& b = add("Bo");
  enter(b);
  a.world.ApplicationPause(false);
  step(4);
  EXPECT_FALSE(a.client.is_master());
  EXPECT_TRUE(b.client.is_master());
}

TEST_F(MatchFlowTest, TestPreferenceStartsAtTheOrigin) {
  Side& a = add("Ada");
  a.world.prefs().SetInt(pref::kTest, 1);
  enter(a);
  Player_Control* pc = a.commander_of("Ada");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->entity().position().xy(), (Vec2{0, 0}));
  EXPECT_FLOAT_EQ(pc->food, 99999);
  EXPECT_EQ(a.ui->panel_hero->child_count(), 5);  // every kind of this catalogue unlocked
}

}  // namespace

namespace {

// However the connection ends in the match, the client leaves the match scene: for the lobby when
// the internet is reachable, else for the start screen.
TEST_F(MatchFlowTest, DisconnectLeavesTheMatchForTheLobbyOrTheStartScreenByReachability) {
  struct Case {
    bool reachable;
    const char* scene;
  };
  for (const Case& c : {Case{true, scene::kRoomName}, Case{false, scene::kRoomStart}}) {
    SCOPED_TRACE(c.reachable);
    sides.clear();
    Side& a = add("Ada");
    enter(a);
    ASSERT_EQ(a.world.scene(), scene::kRoomGame);
    System::override_reachable(c.reachable);
    a.client.disconnect();
    step(4);
    System::override_reachable(std::nullopt);
    EXPECT_EQ(a.world.scene(), c.scene);
    EXPECT_FALSE(a.client.connected());
  }
}

}  // namespace

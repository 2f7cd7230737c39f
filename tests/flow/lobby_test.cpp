// The lobby on the in-process relay: first launch, the room list and its counts, region change,
// back, the test start, a relay that cannot be reached, the headless room press.
#include "model/contract.h"
#include "tests/flow/flow_fixture.h"

#include <regex>
#include <utility>

using namespace flowtest;

namespace {

using Lobby = FlowTest;

// No preference is written beforehand, so the region and the name found in `prefs()` come from
// entering the lobby itself. The two runs straddle the list's delay: 0.5 s is before it, 1.5 s in
// total after it.
TEST_F(Lobby, FirstLaunchStoresEuAndAGustNameAndListsTheFifteenRooms) {
  world().LoadScene(scene::kRoomName);
  run(0.5f);
  EXPECT_TRUE(rooms().empty()) << "the list comes 1 s after entering the lobby";
  EXPECT_TRUE(client().in_lobby());
  run(1.0f);
  plat::Prefs& stored = prefs();
  EXPECT_EQ(stored.GetString(pref::kServer), region::kEu);
  // `regex_match` must match the whole string, and the first digit cannot be 0: "gust100" to
  // "gust999" pass, "gust42" and "gust4170" do not.
  EXPECT_TRUE(std::regex_match(stored.GetString(pref::kName), std::regex("gust[1-9][0-9][0-9]")))
      << stored.GetString(pref::kName);
  EXPECT_EQ(find<plat::UiInputField>("inputName")->text, stored.GetString(pref::kName));
  EXPECT_EQ(find<plat::UiDropdown>("dropboxSV")->caption, region::kEu);
  EXPECT_FALSE(active("panel_connecting"));
  const auto list = rooms();
  // An assert, not an expect: the loop below indexes the list up to 14.
  ASSERT_EQ(list.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(list[static_cast<size_t>(i)].first, "eu " + std::to_string(i));
    EXPECT_EQ(list[static_cast<size_t>(i)].second, "0/12");
  }
  EXPECT_EQ(find<plat::UiText>("txt_status")->text, "JoinedLobby");
}

TEST_F(Lobby, CountsTheRegionsRoomsAndLeavesOtherNamesOut) {
  // `fill` connects to the region named before the first space, so "eu 3 b" also lands in eu and
  // can only be told from "eu 3" by its full name. Each call steps 0.6 s, all before this client's
  // lobby is loaded.
  for (int i = 0; i < 5; ++i) fill("eu 3", "p" + std::to_string(i));
  fill("eu 14", "q");
  fill("eu 15", "r");   // not one of the fifteen
  fill("us 3", "s");    // another region's
  fill("eu 3 b", "t");  // a name that only starts like one
  prefs().SetString(pref::kServer, region::kEu);
  world().LoadScene(scene::kRoomName);
  run(2.0f);
  const auto list = rooms();
  ASSERT_EQ(list.size(), 15u);
  for (const auto& [name, count] : list) {
    // A match on the start of the name would count "t" as well and give "eu 3" 6/12. The players
    // of "eu 15" and "us 3" must not add a button either, which the size of 15 checks.
    const char* want = name == "eu 3" ? "5/12" : name == "eu 14" ? "1/12" : "0/12";
    EXPECT_EQ(count, want) << name;
  }
}

// The relay sends the lobby the changed list at most once a second: the counts follow it on the
// buttons drawn, which stay the same entities in the same places.
TEST_F(Lobby, CountsFollowTheRoomsWhileTheLobbyIsShownAndTheButtonsStay) {
  world().LoadScene(scene::kRoomName);
  run(1.6f);
  ASSERT_EQ(rooms().size(), 15u);
  plat::Entity* list = world().Find(kRoomListName);
  // A copy of the entity pointers, compared with the live children at the end; the offsets are
  // likewise copied by value, so a button that moved would show.
  const std::vector<plat::Entity*> drawn = list->children();
  std::vector<plat::Vec2> places;
  for (plat::Entity* b : drawn) places.push_back(b->Get<plat::UiRect>()->offset);
  // Reads the buttons afresh on each call. "none" tells a missing button from an empty room, which
  // reads "0/12".
  auto count_of = [&](const char* room) {
    for (const auto& [name, count] : rooms())
      if (name == room) return count;
    return std::string("none");
  };
  EXPECT_EQ(count_of("eu 3"), "0/12");

  fill("eu 3", "p0");
  fill("eu 3", "p1");
  fill("eu 7", "q");
  run(1.5f);
  EXPECT_EQ(count_of("eu 3"), "2/12");
  EXPECT_EQ(count_of("eu 7"), "1/12");
  EXPECT_EQ(count_of("eu 0"), "0/12");

  // `others` is in the order of the `fill` calls: 0 and 1 are in "eu 3", 2 is in "eu 7". One
  // player leaves its room and the other drops its connection; both ways must lower the count, 2
  // to 1 and 1 to 0.
  others[0]->client.leave_room();
  others[2]->client.disconnect();
  run(1.5f);
  EXPECT_EQ(count_of("eu 3"), "1/12");
  EXPECT_EQ(count_of("eu 7"), "0/12");

  EXPECT_EQ(list->children(), drawn) << "the same buttons, not a list drawn anew";
  for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i]->Get<plat::UiRect>()->offset, places[i]) << i;
}

TEST_F(Lobby, RegionChangeReconnectsToTheNewRegionOrFallsBackToTheStartScreenOffline) {
  struct Case {
    bool reachable;
    const char* scene;  // after the region change's disconnect
    const char* first;  // the first room drawn afterwards ("": none)
  };
  const Case cases[] = {{true, scene::kRoomName, "us 0"}, {false, scene::kRoomStart, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reachable);
    // Both cases run in the same world, and the first leaves us stored. Without this the second
    // would start from that region instead of the default.
    prefs().DeleteAll();
    // Reachable again while the lobby loads, so that both cases start from a drawn list; the
    // case's own value is set just before the region changes.
    plat::System::override_reachable(true);
    world().LoadScene(scene::kRoomName);
    run(1.6f);
    ASSERT_EQ(rooms().size(), 15u);
    plat::System::override_reachable(c.reachable);
    auto* drop = find<plat::UiDropdown>("dropboxSV");
    // The widget is driven by hand: the value is set and then the handler called, as `click` does
    // for buttons. Index 1 is the us entry, as the stored preference shows next.
    drop->value = 1;
    drop->on_value_changed(1);
    EXPECT_EQ(prefs().GetString(pref::kServer), region::kUs);
    run(0.3f);
    EXPECT_EQ(world().scene(), c.scene);
    // An empty `first` marks the case that ends on the start screen, where there is no room list
    // to check.
    if (*c.first) {
      run(1.6f);
      ASSERT_EQ(rooms().size(), 15u);
      EXPECT_EQ(rooms().front().first, c.first);
      EXPECT_EQ(client().region(), region::kUs);
      EXPECT_EQ(find<plat::UiDropdown>("dropboxSV")->caption, region::kUs);
    }
  }
}

// Covers the press from a joined lobby; the press without a connection comes at the end of the
// unreachable relay test below.
TEST_F(Lobby, BackEndsOnTheStartScreenConnectedOrNot) {
  world().LoadScene(scene::kRoomName);
  run(1.6f);
  ASSERT_TRUE(client().in_lobby());
  click("btnBack");
  run(0.3f);
  EXPECT_EQ(world().scene(), scene::kRoomStart);
  EXPECT_FALSE(client().connected());
}

TEST_F(Lobby, AnUnreachableRelayIsSaidInWordsAndNotRetried) {
  plat::net::RegionMap none;  // no address for any region
  // `sides` holds raw pointers, so it is emptied along with the client it points to. `run` is not
  // used from here on; the loop below steps the client itself.
  me.reset();
  sides.clear();
  // `network` takes references to `world` and `client`, so it is declared after them: built last,
  // destroyed first.
  struct Bare {
    plat::World world;
    plat::net::Client client;
    plat::Network network;
    Bare(plat::Templates& t, plat::Scenes& s, plat::net::LocalRelay& r)
        : world(t, s), client(r.transports(), plat::net::RegionMap{}), network(world, client) {
      // The loop services the client with the injected time, so the network must not do it each
      // frame as well.
      network.service_each_frame = false;
    }
  } bare(templates, scenes, relay);
  bare.world.LoadScene(scene::kRoomName);
  plat::LogCapture log;
  // 60 frames of 0.05 s make 3 s, longer than the 1.25 s within which a first retry would come. A
  // retry would therefore show up as a second "Cause: InvalidAddress" in the log.
  for (int i = 0; i < 60; ++i) {
    now += std::chrono::milliseconds(50);
    bare.client.service(now);
    bare.world.Frame(0.05f);
  }
  EXPECT_EQ(bare.world.scene(), scene::kRoomName) << "the game keeps running in the lobby";
  const std::string status = bare.world.Find("txt_status")->Get<plat::UiText>()->text;
  EXPECT_NE(status.find("no relay address is set for region eu"), std::string::npos) << status;
  EXPECT_TRUE(log.contains_error("Cause: InvalidAddress"));
  EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                          [](const plat::LogCapture::Line& l) { return l.text == "Cause: InvalidAddress"; }),
            1)
      << "one attempt";
  bare.world.Find("btnBack")->Get<plat::UiButton>()->on_click();
  bare.world.Frame(0.05f);
  EXPECT_EQ(bare.world.scene(), scene::kRoomStart);
}

TEST_F(Lobby, AFailedAttemptSaysSoOffersARetryAndTheRetryConnects) {
  // Replaces this client, so it has to come before the scene is loaded. With n = 1 the first
  // attempt sees a count of 0 and is refused; the second sees 1 and reaches the relay.
  refuse_first(1);
  world().LoadScene(scene::kRoomName);
  run(0.5f);  // before the lobby's own retry, due from 0.75 s on
  ConnectLobby* l = lobby();
  ASSERT_NE(l, nullptr);
  auto text = [&](const char* name) { return find<plat::UiText>(name)->text; };
  ASSERT_EQ(attempts, 1);
  // The failure, then when the lobby tries again by itself.
  EXPECT_EQ(text("txt_status")
                .rfind("Disconnected: the relay of region eu cannot be reached (ConnectFailed) - trying again in ", 0),
            0u)
      << text("txt_status");
  EXPECT_EQ(l->title_connecting->text, ConnectLobby::kFailedTitle) << "not \"Connecting...\" above the failure";
  // `rfind` from position 0 can match only at the very start, so a result of 0 means "starts
  // with"; what follows the reason is left open.
  EXPECT_EQ(text("text_connecting").rfind("the relay of region eu cannot be reached (ConnectFailed)", 0), 0u);
  // Active in the hierarchy, so its parents are shown too. After the retry `active_self` is
  // checked instead: the button itself is switched off, not just hidden by a parent.
  EXPECT_TRUE(l->btn_retry->active_in_hierarchy());
  EXPECT_EQ(text("Hint"), ConnectLobby::kFailedHint) << "no room to press";

  click("btnRetry");
  run(2.0f);
  // The run goes well past the moment the lobby's own retry was due, so a count of 2 also shows
  // that the press replaced that retry and no third attempt followed.
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(client().in_lobby());
  EXPECT_EQ(text("txt_status"), "JoinedLobby");
  EXPECT_EQ(l->title_connecting->text, ConnectLobby::kConnectingTitle);
  EXPECT_FALSE(l->panel_connecting->active_self());
  EXPECT_FALSE(l->btn_retry->active_self());
  EXPECT_EQ(text("Hint"), ConnectLobby::kHint);
  EXPECT_EQ(rooms().size(), 15u);
}

// A relay that cannot be reached is tried again after 1, 2, 4 s (each within a quarter either
// way), the status line saying when; once it answers, the lobby lists its rooms.
TEST_F(Lobby, AnUnreachableRelayIsTriedAgainWithBackoffUntilItAnswers) {
  // A connection that never opens.
  struct Unreachable : plat::net::Transport {
    bool told = false;
    void send(std::vector<uint8_t>) override {}
    void poll(std::vector<plat::net::TransportEvent>& out) override {
      // `exchange` returns the old value: the first poll reports the close, later polls report
      // nothing.
      if (std::exchange(told, true)) return;
      plat::net::TransportEvent e;
      e.kind = plat::net::TransportEvent::Kind::Closed;
      e.never_opened = true;
      out.push_back(std::move(e));
    }
    void close() override {}
  };
  me.reset();
  sides.clear();
  std::vector<float> tried_at;  // world time of each attempt
  // The factory below is made before the world exists, so it reads the time through this pointer,
  // set once the world is built.
  plat::World* lobby_world = nullptr;
  plat::net::TransportFactory links = [&](std::string_view address) -> std::unique_ptr<plat::net::Transport> {
    tried_at.push_back(lobby_world ? lobby_world->time() : 0);
    // The attempt is already recorded here, so sizes 1 to 3 are refused and the fourth attempt
    // reaches the relay.
    if (tried_at.size() <= 3) return std::make_unique<Unreachable>();
    return relay.transports()(address);
  };
  plat::net::RegionMap regions;
  regions.set_all("inproc");
  struct Bare {
    plat::World world;
    plat::net::Client client;
    plat::Network network;
    Bare(plat::Templates& t, plat::Scenes& s, plat::net::TransportFactory f, plat::net::RegionMap r)
        : world(t, s), client(std::move(f), std::move(r)), network(world, client) {
      network.service_each_frame = false;
    }
  } bare(templates, scenes, links, regions);
  lobby_world = &bare.world;
  bare.world.LoadScene(scene::kRoomName);
  bool said_when = false;
  // At most 300 frames, or 15 s. The longest waits add up to 1.25 + 2.5 + 5 = 8.75 s, so the bound
  // is reached only if the lobby never connects.
  for (int i = 0; i < 300 && !bare.client.in_lobby(); ++i) {
    now += std::chrono::milliseconds(50);
    bare.client.service(now);
    relay.set_time(now);
    relay.pump();
    bare.world.Frame(0.05f);
    // Collected over the frames, because the status line has moved on by the time the lobby is
    // joined.
    said_when |= bare.world.Find("txt_status")->Get<plat::UiText>()->text.find("trying again in") != std::string::npos;
  }
  // Four attempts give the three gaps measured below; the assert also guards the index `i + 1`.
  ASSERT_EQ(tried_at.size(), 4u) << "three failures, then the relay";
  EXPECT_TRUE(bare.client.in_lobby());
  EXPECT_TRUE(said_when) << "the status line never said when it tries again";
  const float expected[] = {1, 2, 4};
  for (size_t i = 0; i < 3; ++i) {
    const float gap = tried_at[i + 1] - tried_at[i];
    // The slack allows for 0.05 s frames: just over one frame early, just over two late. The 1 s
    // wait may measure 0.69 to 1.36 s, the 4 s wait 2.94 to 5.11 s.
    EXPECT_GE(gap, 0.75f * expected[i] - 0.06f) << "attempt " << i + 2;
    EXPECT_LE(gap, 1.25f * expected[i] + 0.11f) << "attempt " << i + 2;
  }
}

TEST_F(Lobby, TestStartHoldsIntoTheMatchAndIsClearedOnReturn) {
  world().LoadScene(scene::kRoomName);
  run(1.6f);
  auto hint = [&] { return find<plat::UiText>("Hint")->text; };
  EXPECT_EQ(hint(), ConnectLobby::kHint);
  click("TEST_ADDItem");
  EXPECT_EQ(prefs().GetInt(pref::kTest), 1);
  run(0.1f);
  EXPECT_EQ(hint(), "Test start armed for your next match: press a room to play.");
  click("TEST_Reward");
  EXPECT_EQ(prefs().GetInt(pref::kReward), 1);
  run(0.1f);
  EXPECT_EQ(hint(), "Test start and bonus armed for your next match: press a room to play.");
  // Back in the lobby without a match: cleared.
  world().LoadScene(scene::kRoomName);
  run(0.1f);
  // Loading the lobby clears the test start but keeps the reward, so the hint falls back to the
  // bonus alone.
  EXPECT_EQ(prefs().GetInt(pref::kTest), 0);
  EXPECT_EQ(prefs().GetInt(pref::kReward), 1) << "the reward waits for the next commander";
  EXPECT_EQ(hint(), "Bonus armed for your next match: press a room to play.");
  // Pressed again, it holds into the match entered from this visit.
  run(0.2f);
  click("TEST_ADDItem");
  ASSERT_EQ(rooms().size(), 15u) << "already in the lobby: the list is drawn at once";
  // Rooms are numbered from 0, so child 2 is "eu 2".
  world().Find(kRoomListName)->child(2)->Get<plat::UiButton>()->on_click();
  run(0.5f);
  EXPECT_EQ(world().scene(), scene::kRoomGame);
  EXPECT_EQ(client().room_name(), "eu 2");
  // The fixture's match scene is empty, so nothing there touches the preference: it shows what the
  // lobby handed over.
  EXPECT_EQ(prefs().GetInt(pref::kTest), 1);
}

TEST_F(Lobby, NameFieldKeepsTheStoredNameForBlanksAndCutsLongOnesAtACharacter) {
  world().LoadScene(scene::kRoomName);
  run(0.1f);
  auto* field = find<plat::UiInputField>("inputName");
  // Taken after two frames, when the lobby has stored a generated name. The blank cases come first
  // in the table because "Ada" replaces that name.
  const std::string stored = prefs().GetString(pref::kName);
  struct Case {
    std::string typed, stored;
  };
  // 31 + 2 + 1 = 34 bytes. A plain cut at 32 would keep the first byte of "é" alone, so the whole
  // character goes and 31 letters remain.
  const std::string long_name = std::string(31, 'a') + "\xC3\xA9" + "z";  // "é" across the 32-byte limit
  const Case cases[] = {
      {"", stored},
      {"   ", stored},
      {"Ada", "Ada"},
      {long_name, std::string(31, 'a')},
  };
  for (const Case& c : cases) {
    field->text = c.typed;
    field->on_end_edit(field->text);
    EXPECT_EQ(prefs().GetString(pref::kName), c.stored) << "typed '" << c.typed << "'";
    EXPECT_EQ(field->text, c.stored);
  }
  EXPECT_EQ(field->character_limit, 32);
}

TEST_F(Lobby, HeadlessPressesTheRoomOnceTheListIsDrawnThenStaysAfterReturning) {
  // The pilot's orders and the name are set before the lobby loads, which then acts on them
  // without a click.
  match().pilot.room = 3;
  match().pilot.reward = true;
  match().pilot.exit_after = 3;
  prefs().SetString(pref::kName, "pilot");
  world().LoadScene(scene::kRoomName);
  run(0.9f);
  // 0.9 s is just short of the 1 s at which the list is drawn; the next run passes it.
  EXPECT_FALSE(client().in_room()) << "not before the list";
  run(1.0f);
  EXPECT_EQ(world().scene(), scene::kRoomGame);
  EXPECT_EQ(client().room_name(), "eu 3");
  EXPECT_EQ(client().local_player()->nickname, "pilot");
  EXPECT_EQ(prefs().GetInt(pref::kReward), 1);
  EXPECT_EQ(match().pilot.exit_after, 3) << "the match's exit is still to come";
  client().leave_room();
  run(0.5f);
  world().LoadScene(scene::kRoomName);
  // 2 s is ample for the list to be drawn again, so still being in the lobby shows that the
  // pilot's press is made once and not on each visit.
  run(2.0f);
  EXPECT_EQ(world().scene(), scene::kRoomName);
  EXPECT_FALSE(client().in_room());
  // Playing again: any room of the list, pressed by the player.
  ASSERT_EQ(rooms().size(), 15u);
  EXPECT_EQ(rooms()[3].second, "0/12") << "the room left behind is empty";
  world().Find(kRoomListName)->child(7)->Get<plat::UiButton>()->on_click();
  run(0.5f);
  EXPECT_EQ(world().scene(), scene::kRoomGame);
  EXPECT_EQ(client().room_name(), "eu 7");
}

}  // namespace

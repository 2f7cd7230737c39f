// The scoreboard: ordering and filling of its rows, and, for clients on the in-process relay,
// publishing the commander's score every 3 s and ranking every player of the room.
#include "content/scoreboard.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/Table.h"
#include "platform/gfx/render.h"
#include "platform/gfx/widgets.h"
#include "platform/input.h"
#include "tests/support/local_relay.h"
#include "platform/network.h"

#include "tests/support/local_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace plat;

namespace {

const std::string kEmpty;

TEST(TableRows, RankByScoreHighestFirstEqualScoresInListOrder) {
  const std::vector<Table_score> abc{{" A", 10}, {" B", 30}, {" C", 10}};
  struct Case {
    const char* name;
    std::vector<Table_score> records;
    int rows;
    std::int32_t top;
    std::vector<std::string> want;
  } cases[] = {
      {"three players", abc, 5, 5, {" B - 30", " A - 10", " C - 10", "", ""}},
      {"top 2", abc, 5, 2, {" B - 30", " A - 10", "", "", ""}},
      {"top 0", abc, 4, 0, {"", "", "", ""}},
      {"more players than rows", abc, 2, 2, {" B - 30", " A - 10"}},
      {"top past the rows", abc, 2, 7, {" B - 30", " A - 10"}},
      {"negative scores", {{" A", -5}, {" B", 0}, {" C", -5}}, 3, 3, {" B - 0", " A - -5", " C - -5"}},
      {"no players", {}, 2, 2, {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Table::RowTexts(Table::Rank(c.records), c.rows, c.top), c.want) << c.name;
}

// Clients on the in-process relay, each with a scoreboard in its world, in room "eu 3".
struct ScoreboardRoom : ::testing::Test {
  struct Side {
    std::unique_ptr<testsupport::RoomSide> room;
    Table* table = nullptr;
    std::optional<std::int32_t> commander_score;  // what this side's commander holds; none: no commander
  };
  // A client named `name`; with a board it also publishes `commander_score`.
  Side& add(const std::string& name, bool board = true) {
    auto s = std::make_unique<Side>();
    s->room = std::make_unique<testsupport::RoomSide>(relay, templates, scenes);
    if (board) {
      s->table = BuildScoreboard(s->room->world);
      s->table->local_score = [raw = s.get()] { return raw->commander_score; };
    }
    s->room->client.set_nickname(name);
    sides.push_back(std::move(s));
    return *sides.back();
  }
  void step(float seconds, float dt = 0.05f) {
    std::vector<testsupport::RoomSide*> all;
    for (auto& s : sides) all.push_back(s->room.get());
    testsupport::step_sides(relay, now, all, dt, static_cast<int>(seconds / dt + 0.5f));
  }
  void enter(Side& s) {
    ASSERT_TRUE(s.room->client.connect(region::kEu, "1.0"));
    step(0.2f);
    ASSERT_TRUE(s.room->client.join_or_create("eu 3"));
    step(0.2f);
    ASSERT_TRUE(s.room->client.in_room());
  }
  static const std::string& row(const Side& s, std::size_t i) {
    const Entity* e = s.table->info_player_obj.at(i).get();
    return e ? e->Get<UiText>()->text : kEmpty;
  }
  static std::int32_t published(const Side& s) {
    return s.room->client.local_player()->property(prop::kScore).as_int(-1);
  }

  Templates templates;
  Scenes scenes;
  net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":[]}})", nullptr)};
  net::TimePoint now = net::Clock::now();
  std::vector<std::unique_ptr<Side>> sides;
};

TEST_F(ScoreboardRoom, OutsideARoomRowZeroShowsTheConnectionStateAndOtherRowsStay) {
  Side& a = add("Ada");
  a.table->info_player_obj[1]->Get<UiText>()->text = "kept";
  step(0.1f);
  EXPECT_EQ(row(a, 0), "Disconnected");
  ASSERT_TRUE(a.room->client.connect(region::kEu, "1.0"));
  step(3.05f);
  EXPECT_EQ(row(a, 0), a.room->client.state_name());
  EXPECT_EQ(row(a, 1), "kept");
}

TEST_F(ScoreboardRoom, PublishesTheCommanderScoreEveryThreeSeconds) {
  Side& a = add("Ada");
  a.commander_score = 7;
  enter(a);  // entered 0.4 s after the board started: the first refresh found no room
  EXPECT_EQ(published(a), -1);
  step(2.8f);  // past the second refresh, 3 s after the first
  EXPECT_EQ(published(a), 7);
  a.commander_score = 40;
  step(2.7f);
  EXPECT_EQ(published(a), 7) << "published before the next refresh";
  step(0.4f);
  EXPECT_EQ(published(a), 40);
  a.commander_score.reset();  // the commander died: the last published score stays
  step(3.05f);
  EXPECT_EQ(published(a), 40);
}

TEST_F(ScoreboardRoom, EveryBoardRanksEveryPlayerOfTheRoom) {
  Side& a = add("Ada");
  Side& b = add("Bo");
  Side& c = add("Cy", /*board=*/false);  // never publishes a score
  a.commander_score = 10;
  b.commander_score = 30;
  enter(a);
  enter(b);
  enter(c);
  ASSERT_TRUE(b.room->client.set_properties({{prop::kColor, net::Value(std::int32_t{4})}}));
  step(6.5f);  // two refreshes: each board has published and seen the other's score
  for (Side* viewer : {&a, &b}) {
    EXPECT_EQ(row(*viewer, 0), " Bo - 30");
    EXPECT_EQ(row(*viewer, 1), " Ada - 10");
    EXPECT_EQ(row(*viewer, 2), " Cy - 0");
    for (std::size_t i = 3; i < viewer->table->info_player_obj.size(); ++i) EXPECT_EQ(row(*viewer, i), "");
    // Bo's row carries Bo's palette colour; Ada has none, so her row shows no chip.
    const Entity* chip = viewer->table->info_player_obj[0]->children().front();
    const Scr_GameData* data = Match_Context::Of(viewer->room->world).Catalogue();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(chip->active_self());
    const Color want = data->color.at(4), got = chip->Get<UiImage>()->color;
    EXPECT_EQ(std::vector<float>({got.r, got.g, got.b}), std::vector<float>({want.r, want.g, want.b}));
    EXPECT_FALSE(viewer->table->info_player_obj[1]->children().front()->active_self());
  }
  a.commander_score = 50;
  step(6.1f);
  EXPECT_EQ(row(b, 0), " Ada - 50") << "a change reaches every board within two refreshes";
  b.table->top = 1;
  step(3.05f);
  EXPECT_EQ(row(b, 0), " Ada - 50");
  EXPECT_EQ(row(b, 1), "");
}

TEST(ScoreboardLayout, TwelveRowsOnTheRightUnderTheMinimap) {
  World w;
  Table* t = BuildScoreboard(w);
  ASSERT_EQ(t->info_player_obj.size(), 12u);
  EXPECT_EQ(t->top, 12);
  const UiPixelRect first = UiScreenRect(*t->info_player_obj.front(), {1280, 720});
  const UiPixelRect last = UiScreenRect(*t->info_player_obj.back(), {1280, 720});
  EXPECT_GT(first.x, 1280 * 0.75f) << "right-hand column";
  EXPECT_GT(first.y, 270) << "below the minimap";
  EXPECT_LT(last.y + last.h, 640) << "above the recruit row";
}

// The board in windows from a phone held sideways to a large desktop, with the minimap where the
// match scene puts it and, on touch screens, the attack button at the bottom right: it lies inside
// the window below the minimap and clear of the attack button's finger rim, and shows its first
// rows (the leaders'), as many as fit, each inside the board.
TEST(ScoreboardLayout, FitsUnderTheMinimapAndClearOfTheAttackButtonInEveryWindow) {
  struct Case {
    Vec2 window;
    bool touch;
    int least_rows;
  };
  const Case cases[] = {{{844, 390}, true, 2},   {{844, 390}, false, 8},   {{1280, 720}, false, 12},
                        {{1280, 720}, true, 12}, {{1920, 1080}, true, 12}, {{1024, 600}, true, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window.x << "x" << c.window.y << (c.touch ? " touch" : ""));
    World w;
    auto* map = w.Create("CamMap")->Add<Camera>();
    map->entity().tag = tag::kCamMap;
    map->viewport_x = 0.79f, map->viewport_y = 0.02f, map->viewport_w = 0.2f, map->viewport_h = 0.3555f;
    map->entity().SetActive(false);  // between refreshes the minimap rests, its picture kept
    std::optional<UiPixelRect> atk_area;
    if (c.touch) {
      Entity* controls = w.Create("UIControlPlayer");
      controls->tag = tag::kUIControlPlayer;
      controls->Add<UiCanvas>()->pixels = c.window;
      auto* r = w.Create("Atk", controls)->Add<UiRect>();
      r->anchor = r->pivot = {1, 1};
      r->offset = {-30, -30};
      r->size = {110, 110};
      const UiPixelRect a = UiScreenRect(r->entity(), c.window);
      const float rim = TouchControls::kMargin * std::min(a.w, a.h);
      atk_area = UiPixelRect{a.x - rim, a.y - rim, a.w + 2 * rim, a.h + 2 * rim};
    }
    Table* t = BuildScoreboard(w);
    t->entity().parent()->Get<UiCanvas>()->pixels = c.window;
    w.Frame(0);
    const UiPixelRect board = UiScreenRect(t->entity(), c.window);
    EXPECT_GE(board.x, 0);
    EXPECT_LE(board.x + board.w, c.window.x);
    EXPECT_GT(board.y, (0.02f + 0.3555f) * c.window.y) << "below the minimap";
    EXPECT_LE(board.y + board.h, c.window.y);
    if (atk_area) {
      const UiPixelRect& a = *atk_area;
      EXPECT_FALSE(board.x < a.x + a.w && a.x < board.x + board.w && board.y < a.y + a.h && a.y < board.y + board.h)
          << "over the attack button";
    }
    int shown = 0;
    for (const auto& row : t->info_player_obj) {
      if (!row->active_self()) break;
      ++shown;
    }
    EXPECT_GE(shown, c.least_rows);
    // The opaque backing covers the rows that say something, and no more of the field.
    for (int i = 1; i < c.least_rows; ++i) t->info_player_obj[static_cast<std::size_t>(i)]->Get<UiText>()->text = "x";
    w.Frame(0);
    const UiPixelRect filled = UiScreenRect(t->entity(), c.window);
    const UiPixelRect last = UiScreenRect(*t->info_player_obj[static_cast<std::size_t>(c.least_rows - 1)], c.window);
    EXPECT_GE(last.y, filled.y);
    EXPECT_LE(last.y + last.h, filled.y + filled.h);
    EXPECT_LT(filled.y + filled.h, last.y + 2 * last.h) << "the backing reaches past the last row with a player";
    EXPECT_LT(board.h, filled.h) << "one row shown: the backing is one row high";
    for (std::size_t i = static_cast<std::size_t>(shown); i < t->info_player_obj.size(); ++i)
      EXPECT_FALSE(t->info_player_obj[i]->active_self()) << "row " << i << " shown after a hidden one";
  }
}

}  // namespace

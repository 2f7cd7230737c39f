// Resource nodes on one client, outside any room, in a headless world with injected time and real
// Box2D: projectile hits, touches, tags that yield nothing, run-out with its bonus, and stream reads.
#include "model/contract.h"
#include "world/Wood_Status.h"

#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "content/content.h"
#include "content/world.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace plat;

namespace {

// One frame of this length advances the world by one fixed step, so a test can count steps: the
// 100 frames used further down make 2 s, or 0.02 s a step.
constexpr float kStep = World::kFixedStep;

// `templates` and `scenes` are declared before `w` because its constructor takes them: members are
// built in declaration order and destroyed in reverse, so both outlive the world.
struct WoodStatusTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  World w{templates, scenes};
  Entity* map = nullptr;

  // Sets up what entities look up when they start: the catalogue, the templates and an entity
  // tagged as the map, which nodes take as their parent. All of it has to be in place before
  // `node` or `commander` instantiates anything.
  void SetUp() override {
    auto data = std::make_unique<Scr_GameData>();
    data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}};
    Match_Context::Of(w).catalogue = std::move(data);
    System::override_platform(System::Platform::desktop);
    RegisterCommanderTemplates(templates, Player_Values{});
    RegisterWorldTemplates(templates, World_Values{});
    w.Create("Main Camera")->Add<Camera>()->main = true;
    map = w.Create("Map");
    map->tag = tag::kMap;
  }
  // The override is set through a static function and so outlives the fixture; clearing it keeps
  // the desktop choice out of later tests.
  void TearDown() override { System::override_platform(std::nullopt); }

  // A node of template `path` at `at` holding `hp`, started by one frame of no time.
  Wood_Status* node(const char* path, Vec3 at, float hp, const char* tag = nullptr) {
    Entity* e = w.Instantiate(path, at, 0);
    auto* ws = e->Get<Wood_Status>();
    // Set before the first frame, so that the node starts with this capacity and its bar takes it
    // as the maximum. The tag is replaced before that frame too.
    ws->hp = ws->hpmax = hp;  // a node of that capacity, full
    if (tag) e->tag = tag;
    w.Frame(0);
    return ws;
  }
  Player_Control* commander(Vec3 at) {
    Entity* e = w.Instantiate(path::kPlayer, at, 0);
    w.Frame(0);
    return e->Get<Player_Control>();
  }
  // A projectile of `shooter` (none: nullptr) standing at `at`.
  Entity* projectile(Player_Control* shooter, Vec3 at) {
    Entity* e = w.Create("Amm");
    e->tag = tag::kAmm;
    e->set_position(at);
    e->Add<Rigidbody>(Rigidbody::Type::dynamic);
    // A trigger reports the overlap without pushing the bodies apart, so a projectile can be
    // placed right on a node's centre.
    Collider::Circle(*e, 0.2f, true);
    auto* amm = e->Add<ScrAmm>();
    // Without a shooter the reference stays unset, the case
    // ProjectileWithoutShooterPassesUnnoticed relies on.
    if (shooter) amm->player_ref = shooter->entity().ref();
    return e;
  }
  static ScrCanvasObj* bar(Wood_Status* ws) { return ws->scr_canvasobj.get(); }
};

TEST_F(WoodStatusTest, ProjectileHitGivesOneAndTakesTwoAndRunsOutOnlyBelowZero) {
  struct Case {
    const char* path;
    float hp;
    float left;
    bool runs_out;
  };
  const Case cases[] = {
      {tag::kWood, 1.5f, -0.5f, true},
      {tag::kWood, 2, 0, false},  // exactly 0 is no run-out
      {tag::kFood, 1.5f, -0.5f, true},
      {tag::kSton, 10, 8, false},
  };
  // Stands far from the node at (20, 20), so whatever it gains comes from the projectile and not
  // from touching.
  Player_Control* pc = commander({-40, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " at hp " << c.hp);
    // One commander serves all the cases and its totals add up, so each case compares against the
    // values it started with.
    const float food = pc->food, wood = pc->wood, ston = pc->ston, gold = pc->gold;
    const int score = pc->player_score;
    Wood_Status* ws = node(c.path, {20, 20, 0}, c.hp);
    // A run-out destroys the node during the frame, which leaves `ws` dangling. The reference can
    // still be asked, and `ws` is used again only in the branch where the node survived.
    Ref<Entity> node_ref = ws->entity().ref();
    Ref<Entity> amm = projectile(pc, {20, 20, 0})->ref();
    w.Frame(kStep);
    EXPECT_FALSE(amm.alive());  // destroyed where it hit
    ASSERT_TRUE(node_ref.alive() == !c.runs_out);
    // `c.path` serves as both template path and tag here, so it also picks the commander's field
    // that should have grown.
    float* gained = Wood_Status::resource_of(*pc, c.path);
    const float before = std::string(c.path) == tag::kWood ? wood : std::string(c.path) == tag::kFood ? food : ston;
    EXPECT_FLOAT_EQ(*gained - before, 1);
    EXPECT_FLOAT_EQ(pc->food + pc->wood + pc->ston - food - wood - ston, 1);  // only the node's resource
    EXPECT_EQ(pc->player_score - score, c.runs_out ? 10 : 0);
    EXPECT_FLOAT_EQ(pc->gold - gold, c.runs_out ? 10.f : 0.f);
    if (!c.runs_out) {
      EXPECT_FLOAT_EQ(ws->hp, c.left);
      EXPECT_FALSE(ws->dead);
      EXPECT_TRUE(bar(ws)->show);
      EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->value, c.left);
      EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->max_value, c.hp);
      // The next case puts its node on the same spot; a survivor left there would be hit by the
      // next projectile as well.
      w.Destroy(&ws->entity());
      w.Frame(0);
    }
  }
}

TEST_F(WoodStatusTest, NodeAtZeroRunsOutAtTheNextDrainOnce) {
  // The first hit takes the node from 2 to 0 and leaves it alive. In the later step a hit takes it
  // below zero, and the totals of 10 rather than 20 show that the second projectile paid no
  // further bonus.
  Player_Control* pc = commander({-40, 0, 0});
  Wood_Status* ws = node(tag::kSton, {20, 20, 0}, 2);
  Ref<Entity> node_ref = ws->entity().ref();
  projectile(pc, {20, 20, 0});
  w.Frame(kStep);
  ASSERT_FLOAT_EQ(ws->hp, 0);
  ASSERT_TRUE(node_ref.alive());
  // Two projectiles in one step: the first takes it below zero, the second finds it dead.
  projectile(pc, {20, 20, 0});
  projectile(pc, {20, 20, 0});
  w.Frame(kStep);
  EXPECT_FALSE(node_ref.alive());
  EXPECT_EQ(pc->player_score, 10);
  EXPECT_FLOAT_EQ(pc->gold, 10);
}

TEST_F(WoodStatusTest, TagThatYieldsNothingLosesNothingButShowsItsBar) {
  Player_Control* pc = commander({-40, 0, 0});
  // With 1.5 hp an ordinary hit would end this node (1.5 - 2 = -0.5), so its survival shows that
  // the replaced tag stopped the drain.
  Wood_Status* ws = node(tag::kWood, {20, 20, 0}, 1.5f, "Other");
  // Ten steps are 0.2 s. The bar has to be hidden first, or its showing at the end would not prove
  // that the hit brought it up.
  for (int i = 0; i < 10; ++i) w.Frame(kStep);  // the first showing (0.1 s) ends
  ASSERT_FALSE(bar(ws)->show);
  projectile(pc, {20, 20, 0});
  w.Frame(kStep);
  EXPECT_FLOAT_EQ(ws->hp, 1.5f);
  EXPECT_FALSE(ws->dead);
  // Compared with 0 without a snapshot, which holds because a commander made from default
  // Player_Values starts with none of these.
  EXPECT_FLOAT_EQ(pc->food + pc->wood + pc->ston + pc->gold, 0);
  EXPECT_TRUE(bar(ws)->show);
}

TEST_F(WoodStatusTest, ProjectileWithoutShooterPassesUnnoticed) {
  Wood_Status* ws = node(tag::kWood, {20, 20, 0}, 5);
  Ref<Entity> amm = projectile(nullptr, {20, 20, 0})->ref();
  w.Frame(kStep);
  EXPECT_FLOAT_EQ(ws->hp, 5);
  EXPECT_TRUE(amm.alive());
}

TEST_F(WoodStatusTest, StreamedHpBelowZeroRunsOutAtTheNextPathCreditingItsHarvester) {
  Player_Control* pc = commander({-40, 0, 0});
  Wood_Status* ws = node(tag::kFood, {20, 20, 0}, 30);
  Ref<Entity> node_ref = ws->entity().ref();
  size_t at = 0;
  // `at` is the read cursor into the values: the node takes one float and moves it from 0 to 1.
  // Reading a negative hp stores it but does not run the node out.
  ASSERT_TRUE(ws->OnReadStream({net::Value(-1.f)}, at));
  EXPECT_EQ(at, 1u);
  EXPECT_FLOAT_EQ(ws->hp, -1);
  EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->max_value, 30);  // the maximum stays
  w.Frame(kStep);
  EXPECT_TRUE(node_ref.alive());  // nothing reached it yet
  projectile(pc, {20, 20, 0});
  w.Frame(kStep);
  EXPECT_FALSE(node_ref.alive());
  // The hit that finds the node already below zero still pays its one unit besides the bonus.
  EXPECT_FLOAT_EQ(pc->food, 1);
  EXPECT_EQ(pc->player_score, 10);
  EXPECT_FLOAT_EQ(pc->gold, 10);
}

TEST_F(WoodStatusTest, StreamValueThatIsNotFiniteIsIgnoredWithOneLogLine) {
  Wood_Status* ws = node(tag::kWood, {20, 20, 0}, 30);
  LogCapture log;
  // Keeps the expected complaints off the console; the check below reads them from `log`. It is
  // switched back on after the loop because the setting is not tied to this test's scope.
  set_log_console(false);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    size_t at = 0;
    EXPECT_TRUE(ws->OnReadStream({net::Value(bad)}, at));
    EXPECT_EQ(at, 1u);  // consumed, so a later block would still be read
  }
  set_log_console(true);
  EXPECT_FLOAT_EQ(ws->hp, 30);
  int lines = 0;
  for (const auto& l : log.lines()) lines += l.text.find("not a finite number") != std::string::npos;
  // Three bad values give one line, so a sender that keeps streaming them does not flood the log.
  EXPECT_EQ(lines, 1);
  size_t at = 0;
  // The integer is refused, not converted to a float: false means the block does not match, unlike
  // a non-finite float, which matches and is skipped.
  EXPECT_FALSE(ws->OnReadStream({net::Value(int32_t{3})}, at));  // a block of another kind does not fit
}

TEST_F(WoodStatusTest, CommanderTouchingDrainsTwiceWhatItGains) {
  Wood_Status* ws = node(tag::kWood, {20, 0, 0}, 30);
  Player_Control* pc = commander({17, 0, 0});
  w.input().SetAxis("Horizontal", 1);  // keeps walking into the node
  for (int i = 0; i < 100; ++i) w.Frame(kStep);
  EXPECT_GT(pc->wood, 0.5f);  // 1 a second of contact, for most of 2 s
  EXPECT_LT(pc->wood, 2.01f);
  // The time of arrival depends on walking speed, so the ratio is checked and not a fixed amount:
  // 1.5 wood gained would leave 27 of 30 hp.
  EXPECT_NEAR(ws->hp, 30 - 2 * pc->wood, 1e-3f);
  EXPECT_TRUE(bar(ws)->show);
  EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->value, ws->hp);
}

// Another client's commander drains only its own client's copy: here its touch harvests nothing,
// even with a body that meets the node (remote copies normally stand still).
TEST_F(WoodStatusTest, RemoteCommanderTouchingHarvestsNothingHere) {
  Wood_Status* ws = node(tag::kFood, {20, 0, 0}, 30);
  Entity* e = w.Instantiate(path::kPlayer, {17, 0, 0}, 0);
  auto* pc = e->Get<Player_Control>();
  // Set before the first frame, so the commander already starts as another client's.
  pc->is_mine = false;
  w.Frame(0);
  auto* rb = e->Get<Rigidbody>();
  rb->set_type(Rigidbody::Type::dynamic);
  int touching = 0;
  for (int i = 0; i < 100; ++i) {
    // Set again before each frame because contact with the solid node takes the speed away.
    rb->set_velocity({9, 0});
    w.Frame(kStep);
    touching += e->position().x > 17.5f;
  }
  // Guards against an empty pass: had the body not come up to the node for most of the run, the
  // zero harvest below would prove nothing.
  ASSERT_GT(touching, 50);
  EXPECT_FLOAT_EQ(pc->food, 0);
  EXPECT_FLOAT_EQ(ws->hp, 30);
}

TEST_F(WoodStatusTest, StartKeepsTheCapacityAndMovesUnderTheMapKeepingItsPositionValues) {
  // Moves the map off the origin before the node starts, so local and world positions differ. The
  // node's (12, -7) is kept as its local position, which puts it at (12 + 5, -7 + 5) = (17, -2) in
  // the world.
  map->set_position({5, 5, 0});
  Wood_Status* ws = node(tag::kSton, {12, -7, 0}, 25);
  EXPECT_FLOAT_EQ(ws->hpmax, 25);
  EXPECT_EQ(ws->entity().parent(), map);
  EXPECT_EQ(ws->entity().local_position(), (Vec3{12, -7, 0}));
  EXPECT_EQ(ws->entity().position(), (Vec3{17, -2, 0}));
  EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->value, 25);
  EXPECT_FLOAT_EQ(bar(ws)->slider_hp.get()->max_value, 25);
  EXPECT_EQ(ws->entity().tag, tag::kSton);
}

TEST_F(WoodStatusTest, TemplatesCarryTheirTagADistinctMinimapDotAndASolidBody) {
  std::vector<Color> dots;
  for (const char* path : {tag::kWood, tag::kFood, tag::kSton}) {
    SCOPED_TRACE(path);
    // Inspects the registered template itself; no instance is made and no frame runs.
    const Entity* e = w.Prefab(path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, path);
    const auto* col = e->Get<Collider>();
    ASSERT_NE(col, nullptr);
    EXPECT_FALSE(col->is_trigger());
    ASSERT_NE(e->Get<Rigidbody>(), nullptr);
    // A dynamic body would be shoved away by a commander walking into it.
    EXPECT_NE(e->Get<Rigidbody>()->type(), Rigidbody::Type::dynamic);
    EXPECT_NE(e->GetInChildren<ScrCanvasObj>(), nullptr);
    const Entity* dot = e->Find("MapDot");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->layer, Layers::Index(layer::kMinimap));
    const Color c = dot->Get<SpriteRenderer>()->color;
    // Compares with the dots gathered so far, so after the third template each pair has been
    // checked once.
    for (const Color& o : dots) EXPECT_FALSE(c == o);
    EXPECT_FALSE(c == Color{});  // white: the commanders' dots before their owner's colour
    dots.push_back(c);
  }
}

}  // namespace

// The local commander in a headless world with injected time and input and real Box2D.
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/system.h"
#include "platform/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace plat;

namespace {

// Checks movement, turning, income, rewards, death and attack input of a commander, with no window
// and no real clock. The fixture builds a small world, and spawn() adds a commander and runs its
// start. A test then sets input or fields, advances time by hand through Frame() or steps(), and
// reads the resulting state. Whatever the commander reads when it starts (platform, catalogue,
// main camera, owner) has to be in place before the frame inside spawn(). Input stays as set until
// it is changed, so tests that loop over cases set each input they depend on again.
constexpr float kStep = World::kFixedStep;

struct CommanderTest : ::testing::Test {
  Templates templates;
  Scenes scenes;
  // Templates and scenes are declared above the world, so they are constructed before it and
  // destroyed after it.
  World w{templates, scenes};
  Player_Values values;
  Entity* cam = nullptr;
  Entity* cam_map = nullptr;
  Entity* homes = nullptr;

  void SetUp() override {
    auto data = std::make_unique<Scr_GameData>();
    // A commander's owner_color is an index into this list: 1 is the red that spawn() uses by
    // default, 2 the blue.
    data->color = {{1, 1, 1, 1}, {0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.4f, 1, 1}};
    Match_Context::Of(w).catalogue = std::move(data);
    System::override_platform(System::Platform::desktop);
    values.player_speed = 9;
    values.player_hp = 100;
    // Speed and health are filled in before the templates are registered with them. Speed 9 over a
    // step of 0.02 s gives the 0.18 units the movement tests expect, and health 100 is the maximum
    // that healing stops at.
    RegisterCommanderTemplates(templates, values);
    cam = w.Create("Main Camera");
    cam->Add<Camera>()->main = true;
    cam_map = w.Create("CamMap");
    cam_map->tag = tag::kCamMap;
    homes = w.Create("HomeMe");
    homes->tag = tag::kHomeMe;
  }
  // The platform override is set through a static call and would outlast the fixture, so it is
  // cleared for the tests that follow.
  void TearDown() override { System::override_platform(std::nullopt); }

  // A commander at `at`, started by one frame of no time.
  Player_Control* spawn(Vec3 at = {}, bool mine = true, int color = 1) {
    // Owner fields are written between Instantiate and the first frame, because the start that
    // runs in that frame takes the name, the colour and the local or remote role from them.
    Entity* e = w.Instantiate(path::kPlayer, at, 0);
    auto* pc = e->Get<Player_Control>();
    pc->is_mine = mine;
    pc->owner_nickname = "Ada";
    pc->owner_color = color;
    w.Frame(0);
    return pc;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) w.Frame(kStep);
  }
};

TEST_F(CommanderTest, StartTintsBarAndSetsUpLocalCopy) {
  Player_Control* pc = spawn({}, true, 2);
  EXPECT_EQ(pc->player_name, "Ada");
  EXPECT_EQ(pc->color, (Color{0.2f, 0.4f, 1, 1}));
  EXPECT_EQ(pc->canvasUI->txt_name->text, "Ada");  // not lower-cased
  EXPECT_EQ(pc->canvasUI->txt_name->color, pc->color);
  // The fill is reached by its place in the bar's tree, so reordering the bar's children breaks
  // this lookup.
  Entity* fill = pc->canvasUI->entity().child(0)->child(0)->child(1);
  EXPECT_EQ(fill->Get<UiImage>()->color, pc->color);
  EXPECT_EQ(pc->player_hpmax, 100);
  EXPECT_EQ(pc->entity().layer, Layers::Index(layer::kHeroMe));
  EXPECT_EQ(pc->entity().tag, tag::kPlayer);
  ASSERT_NE(pc->entity().Find("Make(Clone)"), nullptr);
  EXPECT_EQ(pc->entity().Find("Make(Clone)")->local_position(), (Vec3{}));
  EXPECT_TRUE(pc->IsInvoking("War_ATK"));
  EXPECT_TRUE(pc->IsInvoking("re_dis"));
  EXPECT_EQ(pc->cam.get(), cam);
}

TEST_F(CommanderTest, RemoteCopyIsStaticAndDoesNotMove) {
  Player_Control* pc = spawn({5, 5, 0}, false);
  EXPECT_EQ(pc->rb2D->type(), Rigidbody::Type::fixed);
  EXPECT_FALSE(pc->IsInvoking("War_ATK"));
  w.input().SetAxis("Horizontal", 1);
  // A local commander would cover 5 × 0.18 = 0.9 units here; the remote one has to stay exactly
  // where it was.
  steps(5);
  EXPECT_EQ(pc->entity().position(), (Vec3{5, 5, 0}));
}

// One physics step moves dt × player_speed (0.18 units) whenever the input is longer than that.
TEST_F(CommanderTest, StepLengthIsSpeedTimesDtWhateverTheInput) {
  struct Case {
    float h, v, expected;
  };
  // The move is the input vector cut to 0.18: (1, 1) is 1.41 long and (0, -0.2) is 0.2 long, and
  // both give 0.18, while (0.1, 0) is shorter than the limit and moves its own 0.1.
  const Case cases[] = {{1, 0, 0.18f}, {1, 1, 0.18f}, {-0.3f, 0.4f, 0.18f}, {0, -0.2f, 0.18f}, {0.1f, 0, 0.1f}};
  for (const Case& c : cases) {
    Player_Control* pc = spawn({10, 10, 0});
    w.input().SetAxis("Horizontal", c.h);
    w.input().SetAxis("Vertical", c.v);
    // Taken after spawn(), whose frame already ran with the previous case's axes still set.
    const Vec3 before = pc->entity().position();
    steps(1);
    const Vec2 moved = (pc->entity().position() - before).xy();
    EXPECT_NEAR(moved.length(), c.expected, 1e-4f) << c.h << ", " << c.v;
    EXPECT_NEAR(std::atan2(moved.y, moved.x), std::atan2(c.v, c.h), 1e-3f);
    w.Destroy(&pc->entity());
    // A frame of no time lets the destruction finish before the next case spawns at the same
    // place.
    w.Frame(0);
  }
}

TEST_F(CommanderTest, ActiveJoystickReplacesTheKeys) {
  Player_Control* pc = spawn();
  w.input().SetAxis("Horizontal", 1);
  // Holding "Move" marks the joystick as active. Its horizontal axis is left unset, so any
  // movement in x could only come from the key axis.
  w.input().SetButton("Move", true);
  w.input().SetAxis("Move Vertical", 1);
  steps(1);
  EXPECT_NEAR(pc->entity().position().x, 0, 1e-5f);
  EXPECT_NEAR(pc->entity().position().y, 0.18f, 1e-4f);
}

TEST_F(CommanderTest, ArenaClampAtTheEndOfTheFrame) {
  Player_Control* pc = spawn();
  pc->entity().set_position({250, -260, 3});
  w.Frame(kStep);
  // Only x and y are limited, to 200 either way; z keeps its 3.
  EXPECT_EQ(pc->entity().position(), (Vec3{200, -200, 3}));
  pc->entity().set_position({199, 0, 0});
  w.input().SetAxis("Horizontal", 1);
  // Unclamped, 20 steps of 0.18 would take it from 199 to 202.6.
  steps(20);  // pushing against the edge
  EXPECT_FLOAT_EQ(pc->entity().position().x, 200);
}

TEST_F(CommanderTest, TurnsTowardsThePointerByNlerp) {
  Player_Control* pc = spawn();
  // The first argument is the pointer in window pixels, the second its place in the world, which
  // is the one that matters here. The expected first step: 0.8 × (1, 0) + 0.2 × (cos 45, sin 45) =
  // (0.941, 0.141), a half angle of 8.543 and so a turn of 17.086 degrees.
  w.input().SetPointer({}, {0, 10});  // straight above: 90 degrees
  steps(1);
  // Normalised lerp of the half-angle quaternions with factor 0.2, not a fifth of the angle (18).
  EXPECT_NEAR(pc->entity().rotation(), 17.086f, 0.01f);
  // Each step closes about a fifth of the angle still left, so the turn slows as it nears 90 and
  // needs many steps to settle.
  steps(150);
  EXPECT_NEAR(pc->entity().rotation(), 90, 0.01f);
  // The shorter way round: from 90 towards -170 goes through 180.
  w.input().SetPointer({}, {-10, -1.763f});
  steps(1);
  // The target at -170 is the same as 190: 100 degrees ahead through 180, against 260 the other
  // way.
  EXPECT_GT(pc->entity().rotation(), 90);
}

TEST_F(CommanderTest, PointerOverThePanelsDoesNotTurnTheCommander) {
  Player_Control* pc = spawn();
  w.input().SetPointer({}, {0, 10});
  w.input().SetPointerOverUi(true);
  steps(10);
  EXPECT_NEAR(pc->entity().rotation(), 0, 1e-4f);
  w.input().SetPointerOverUi(false);
  steps(1);
  // The same first step as from a fresh start, which shows that nothing built up while the pointer
  // was over the panels.
  EXPECT_NEAR(pc->entity().rotation(), 17.086f, 0.01f) << "back on the field it turns again";
}

TEST_F(CommanderTest, PhoneControlsTurnBackToZeroWithoutInput) {
  // Overridden before the spawn, so that the commander starts with Control_PC false.
  System::override_platform(System::Platform::android);
  Player_Control* pc = spawn();
  EXPECT_FALSE(pc->Control_PC);
  pc->entity().set_rotation(90);
  w.input().SetPointer({}, {0, 10});  // ignored on phones
  steps(1);
  const float first = pc->entity().rotation();
  EXPECT_LT(first, 90);
  // Strictly between 0 and 90: the rotation eases back and does not snap to zero.
  EXPECT_GT(first, 0);
  steps(150);
  EXPECT_NEAR(pc->entity().rotation(), 0, 0.01f);
}

TEST_F(CommanderTest, OnScreenControlsHiddenOnDesktopOnly) {
  Entity* controls = w.Create("UIControlPlayer");
  controls->tag = tag::kUIControlPlayer;
  // The controls already exist at this point, and the single frame inside spawn() has to hide
  // them.
  spawn();
  EXPECT_FALSE(controls->active_self());
}

TEST_F(CommanderTest, TickAddsIncomeHealsToTheMaximumAndWakesTheMinimapForOneStep) {
  Player_Control* pc = spawn();
  pc->player_hp = 98;  // 2 below the maximum
  pc->gold = 7;
  // Nothing before 4 s.
  while (w.time() < 3.95f) w.Frame(kStep);
  EXPECT_EQ(pc->food, 0);
  while (pc->food == 0 && w.time() < 4.1f) w.Frame(kStep);
  // The loop above stops on the very frame of the tick, which is what allows the minimap camera to
  // be seen on before the next step turns it off. Its 4.1 s bound ends the loop if no tick comes.
  EXPECT_EQ(pc->food, 1);
  EXPECT_EQ(pc->wood, 1);
  EXPECT_EQ(pc->ston, 1);
  EXPECT_EQ(pc->gold, 7);
  EXPECT_FLOAT_EQ(pc->player_hp, 100);  // capped at the maximum
  // The tick ran after this frame's physics: the minimap camera stays on until the next step.
  EXPECT_TRUE(cam_map->active_self());
  w.Frame(kStep);
  EXPECT_FALSE(cam_map->active_self());
  pc->player_hp = 50;
  while (w.time() < 6.05f) w.Frame(kStep);
  EXPECT_EQ(pc->food, 2);
  // The second tick falls at 6 s. It heals 5, from 50 to 55; the first had only 2 to restore.
  EXPECT_FLOAT_EQ(pc->player_hp, 55);
}

TEST_F(CommanderTest, HeroLimitIsFivePerHomePlusFive) {
  Player_Control* pc = spawn();
  EXPECT_EQ(pc->heroMax, 5);
  for (int i = 0; i < 3; ++i) w.Create("Home", homes);
  // Called directly, so the new homes are counted without waiting for a tick: 3 × 5 + 5 = 20.
  pc->GetReInComes();
  EXPECT_EQ(pc->heroMax, 20);
}

TEST_F(CommanderTest, AddSocreKillGivesTwiceTheGoldInEachResourceButNoGold) {
  Player_Control* pc = spawn();
  pc->gold = 3;
  pc->AddSocreKill(10, 10);
  EXPECT_EQ(pc->food, 20);
  EXPECT_EQ(pc->wood, 20);
  EXPECT_EQ(pc->ston, 20);
  EXPECT_EQ(pc->gold, 3);
  EXPECT_EQ(pc->player_score, 10);
}

// Only the rewards a death can pay: a hero's (10, 10), a commander's (1000, 1000) and a monster's
// (level + 10, level + 10) for levels 30 to 999. Anything else changes nothing and is logged.
TEST_F(CommanderTest, AddSocreKillTakesOnlyTheRewardsADeathPays) {
  struct Case {
    int gold, score;
    bool paid;
  };
  // Both ends of the monster range are tried from inside and outside: level 30 pays 40 and level
  // 999 pays 1009, while 39 and 1010 are refused. Gold and score must also match each other, so
  // (10, 1000) fails although each number is valid alone.
  const Case cases[] = {
      {10, 10, true},
      {1000, 1000, true},
      {40, 40, true},
      {1009, 1009, true},
      {500, 500, true},
      {0, 0, false},
      {11, 11, false},
      {39, 39, false},
      {1010, 1010, false},
      {10, 1000, false},
      {1000, 10, false},
      {40, 41, false},
      {-10, -10, false},
      {2000000, 2000000, false},
      {INT32_MIN, INT32_MIN, false},
      {INT32_MAX, INT32_MAX, false},
  };
  Player_Control* pc = spawn();
  set_log_console(false);
  for (const Case& c : cases) {
    w.Frame(2);  // past the refusal log's period, so each refusal is logged
    // Cleared after the frame, since two seconds are enough for an income tick to add to these.
    pc->food = pc->wood = pc->ston = 0;
    pc->gold = 3;
    pc->player_score = 0;
    // A new capture for each case, so an earlier refusal cannot satisfy this case's check.
    LogCapture log;
    pc->AddSocreKill(c.gold, c.score);
    // The predicate and the method have to agree on each pair.
    EXPECT_EQ(Player_Control::IsKillReward(c.gold, c.score), c.paid) << c.gold << ", " << c.score;
    const float g = c.paid ? 2.f * static_cast<float>(c.gold) : 0.f;
    EXPECT_EQ(pc->food, g) << c.gold << ", " << c.score;
    EXPECT_EQ(pc->wood, g) << c.gold << ", " << c.score;
    EXPECT_EQ(pc->ston, g) << c.gold << ", " << c.score;
    EXPECT_EQ(pc->gold, 3) << c.gold << ", " << c.score;
    EXPECT_EQ(pc->player_score, c.paid ? c.score : 0) << c.gold << ", " << c.score;
    EXPECT_EQ(log.contains_error("refused"), !c.paid) << c.gold << ", " << c.score;
  }
  set_log_console(true);
}

TEST_F(CommanderTest, AFloodOfRefusedRewardsLogsALineASecondCountingTheRest) {
  Player_Control* pc = spawn();
  w.Frame(2);
  set_log_console(false);
  LogCapture log;
  for (int i = 0; i < 50; ++i) {
    pc->AddSocreKill(2000000, 2000000);
    w.Frame(0.01f);  // 0.5 s in all
  }
  // Now 0.5 + 0.6 = 1.1 s after the first refusal, so the next one is logged again and carries the
  // count: 50 calls less the one logged leaves 49.
  w.Frame(0.6f);
  pc->AddSocreKill(5, 5);
  set_log_console(true);
  size_t lines = 0;
  for (const auto& l : log.lines()) lines += l.text.find("refused") != std::string::npos;
  EXPECT_EQ(lines, 2u);
  EXPECT_TRUE(log.contains_error("AddSocreKill(5, 5)"));
  EXPECT_TRUE(log.contains_error("49 more like it not logged"));
  EXPECT_EQ(pc->player_score, 0);
}

TEST_F(CommanderTest, HealthExactlyZeroKillsOnceWithOneReward) {
  int deaths = 0;
  Match_Context::Of(w).links.player_dead = [&] { ++deaths; };
  // Placed 20 units off, clear of the victim. The reward reaches it although it is not the local
  // player's.
  Player_Control* killer = spawn({20, 0, 0}, false);
  Player_Control* pc = spawn();
  pc->TakeDamage(100, &killer->entity());  // exactly 0 left
  EXPECT_TRUE(pc->dead);
  EXPECT_EQ(pc->player_kill.get(), &killer->entity());
  EXPECT_EQ(killer->player_score, 1000);
  EXPECT_EQ(killer->food, 2000);
  EXPECT_EQ(deaths, 1);
  steps(1);
  // Health drops below zero, but a commander already dead gives no second reward and no second
  // death call.
  pc->TakeDamage(50, &killer->entity());  // a second lethal hit a step later
  EXPECT_LT(pc->player_hp, 0);
  EXPECT_EQ(killer->player_score, 1000);
  EXPECT_EQ(deaths, 1);
}

// Projectiles overlapping the commander: another player's hurts it and is destroyed, its own
// passes through untouched.
TEST_F(CommanderTest, ProjectileOverlapHurtsUnlessItIsTheCommandersOwn) {
  Player_Control* other = spawn({30, 0, 0}, false);
  Player_Control* pc = spawn();
  // The link names the shooter by the projectile's entity name, with a damage of 30 for either
  // one.
  Match_Context::Of(w).links.attacker = [&](const Entity& e) -> std::optional<Commander_Attacker> {
    return Commander_Attacker{e.name == "own" ? &pc->entity() : &other->entity(), false, 30};
  };
  auto shot = [&](const char* name) {
    Entity* a = w.Create(name);
    a->tag = tag::kAmm;
    a->Add<Rigidbody>(Rigidbody::Type::kinematic);
    Collider::Circle(*a, 0.3f, true);
    // A Ref is returned, not a pointer, so the test can still ask whether the projectile is alive
    // after it has been destroyed.
    return a->ref();
  };
  Ref<Entity> own = shot("own");
  steps(3);
  EXPECT_FLOAT_EQ(pc->player_hp, 100);
  EXPECT_TRUE(own.alive());
  w.Destroy(own.get());
  Ref<Entity> enemy = shot("enemy");
  // A hit on each of the three steps would leave 10; 70 means the projectile struck once.
  steps(3);
  EXPECT_FLOAT_EQ(pc->player_hp, 70);  // one hit, then the projectile is gone
  EXPECT_FALSE(enemy.alive());
}

TEST_F(CommanderTest, HeroContainerSleepsBeyondSeventyUnitsFromTheCamera) {
  struct Case {
    float x;
    bool awake;
  };
  for (const Case c : {Case{70, true}, Case{70.01f, false}}) {
    Player_Control* pc = spawn({c.x, 0, 0});  // the camera is at the origin
    // Begins in the opposite state, so the distance check has to change it to pass. A distance of
    // exactly 70 still counts as near.
    pc->hero->SetActive(!c.awake);
    const float t0 = w.time();
    while (w.time() < t0 + 1.05f) w.Frame(kStep);  // the first check runs 1 s after the start
    EXPECT_EQ(pc->hero->active_self(), c.awake) << c.x;
    w.Destroy(&pc->entity());
    w.Frame(0);
  }
}

TEST_F(CommanderTest, HeroContainerKeepsWorldOrientation) {
  Player_Control* pc = spawn();
  pc->entity().set_rotation(135);
  w.Frame(kStep);
  // The container is a part of the commander, yet its world rotation is back at 0 within one frame
  // of the parent's turn.
  EXPECT_FLOAT_EQ(pc->hero->rotation(), 0);
}

TEST_F(CommanderTest, RingSlots) {
  Player_Control* pc = spawn();
  struct Case {
    int slot;
    float x, y;
  };
  // The points fit rings of 5, 10, 15 and 20 slots with radii 3, 5, 7 and 9, filled clockwise from
  // 90, 45, 90 and 45 degrees. Slot 1 is 72 degrees on from slot 0, at 18 degrees: (3 cos 18, 3
  // sin 18) = (2.853, 0.927). Slots 5, 15 and 30 each open a new ring.
  const Case cases[] = {{0, 0, 3},           {1, 2.853f, 0.927f},  {4, -2.853f, 0.927f},
                        {5, 3.536f, 3.536f}, {14, 0.782f, 4.938f}, {15, 0, 7},
                        {20, 6.062f, -3.5f}, {30, 6.364f, 6.364f}, {49, 4.086f, 8.019f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(pc->vector3_Cicle[static_cast<size_t>(c.slot)].x, c.x, 5e-4f) << c.slot;
    EXPECT_NEAR(pc->vector3_Cicle[static_cast<size_t>(c.slot)].y, c.y, 5e-4f) << c.slot;
  }
}

TEST_F(CommanderTest, AttackInputSetsTheFlagUnlessPlacingOrOverTheInterface) {
  Player_Control* pc = spawn();
  Animator* anim = pc->anim.get();
  struct Case {
    bool fire, over_ui, not_atk, atk_button, attacking;
  };
  const Case cases[] = {{true, false, false, false, true},
                        {true, true, false, false, false},
                        {true, false, true, false, false},
                        {false, true, true, true, true},  // the touch button attacks regardless
                        {false, false, false, false, false}};
  for (const Case& c : cases) {
    // All four inputs are written for each case, as the values of the case before would otherwise
    // still hold.
    w.input().SetButton("Fire1", c.fire);
    w.input().SetPointerOverUi(c.over_ui);
    w.input().SetButton("Atk", c.atk_button);
    pc->not_atk = c.not_atk;
    steps(1);
    EXPECT_EQ(anim->GetBool(anim::kAtk), c.attacking) << c.fire << c.over_ui << c.not_atk << c.atk_button;
  }
}

}  // namespace

// Lifecycle order, schedules by name, routines, deferred destroy and absent references.
#include "platform/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat;

namespace {
// Kept outside the behaviours so that entries such as OnDestroy can still be read once the
// behaviour is gone. Tests share it, so the fixture empties it before each one.
std::vector<std::string> g_trace;

// Appends its id and the hook's name to g_trace, so comparing the whole vector checks both which
// hooks ran and in what order across several entities.
class Tracer : public Behaviour {
 public:
  explicit Tracer(std::string id) : id_(std::move(id)) {}
  void Awake() override { g_trace.push_back(id_ + ".Awake"); }
  void Start() override { g_trace.push_back(id_ + ".Start"); }
  void FixedUpdate() override { g_trace.push_back(id_ + ".FixedUpdate"); }
  void Update() override { g_trace.push_back(id_ + ".Update"); }
  void LateUpdate() override { g_trace.push_back(id_ + ".LateUpdate"); }
  void OnDestroy() override { g_trace.push_back(id_ + ".OnDestroy"); }
  void OnApplicationPause(bool paused) override { g_trace.push_back(id_ + (paused ? ".Pause" : ".Resume")); }
  std::string id_;
};

class Counter : public Behaviour {
 public:
  // Registering the callbacks under a name is what lets Invoke, InvokeRepeating, IsInvoking and
  // SendMessage refer to them by string. Tick also notes the world time, so tests can check when
  // it ran and not just how often.
  Counter() {
    Method("Tick", [this] {
      ++ticks;
      times.push_back(world().time());
    });
    Method("Once", [this] { ++once; });
  }
  int ticks = 0, once = 0;
  std::vector<float> times;
};

// Each test makes its World as a local, so the world is destroyed before the templates and scenes
// it was built with.
struct LifecycleTest : ::testing::Test {
  void SetUp() override { g_trace.clear(); }
  Templates templates;
  Scenes scenes;
};
}  // namespace

TEST_F(LifecycleTest, OneFrameRunsPhasesInOrderAndStartsBeforeTheFirstStep) {
  World w(templates, scenes);
  Entity* e = w.Create("a");
  e->Add<Tracer>("a");
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a.Awake"}));  // awake at creation, start waits
  w.Frame(0.02f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a.Awake", "a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}));
  g_trace.clear();
  // These 0.01 s are not lost: they are carried into the next frame's step count.
  w.Frame(0.01f);  // less than one physics step: no FixedUpdate
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a.Update", "a.LateUpdate"}));
  g_trace.clear();
  w.Frame(0.05f);  // 0.01 left over + 0.05 = three steps
  EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "a.FixedUpdate"), 3);
}

TEST_F(LifecycleTest, TemplateCopiesAwakeOnlyAfterTheWholeTreeIsBuilt) {
  // The builder writes "built" as its last act, so any Awake that ran during building would show
  // up ahead of it in the trace.
  templates.Register("Thing", [](Entity& root) {
    root.Add<Tracer>("root");
    Entity* child = root.world().Create("child", &root);
    child->Add<Tracer>("child");
    g_trace.push_back("built");
  });
  World w(templates, scenes);
  Entity* e = w.Instantiate("Thing", {1, 2, 0}, 90);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "Thing(Clone)");
  EXPECT_EQ(g_trace, (std::vector<std::string>{"built", "root.Awake", "child.Awake"}));
  EXPECT_EQ(e->position(), (Vec3{1, 2, 0}));
  // A name that was never registered gives null, so callers have to check the result.
  EXPECT_EQ(w.Instantiate("Nope"), nullptr);
}

TEST_F(LifecycleTest, PrefabIsBuiltOnceAndNeverRuns) {
  int builds = 0;
  templates.Register("Home/Fram", [&](Entity& root) {
    ++builds;
    root.tag = "Fram";
    root.Add<Tracer>("prefab");
  });
  World w(templates, scenes);
  const Entity* p = w.Prefab("Home/Fram");
  ASSERT_NE(p, nullptr);
  // The name is the last part of the path, without the "(Clone)" that Instantiate adds.
  EXPECT_EQ(p->name, "Fram");
  EXPECT_EQ(p->tag, "Fram");
  EXPECT_EQ(w.Prefab("Home/Fram"), p);
  // Long enough for several physics steps, so a live Tracer would have left entries. The trace
  // stays empty even of Awake.
  w.Frame(0.1f);
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(g_trace.empty());
  EXPECT_TRUE(w.CountTags().empty());  // inspection copies are not in the game
}

TEST_F(LifecycleTest, InactiveEntityStartsWhenActivated) {
  World w(templates, scenes);
  Entity* e = w.Create("a");
  // Switched off before the behaviour is added, which shows that Awake does not wait for
  // activation while Start does.
  e->SetActive(false);
  e->Add<Tracer>("a");
  w.Frame(0.02f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a.Awake"}));
  e->SetActive(true);
  w.Frame(0.02f);
  EXPECT_EQ(g_trace[1], "a.Start");
  // The five are the earlier Awake, then Start, FixedUpdate, Update and LateUpdate from the first
  // active frame.
  EXPECT_EQ(g_trace.size(), 5u);
}

TEST_F(LifecycleTest, DestroyTakesEffectAtTheEndOfTheFrame) {
  World w(templates, scenes);
  Entity* parent = w.Create("p");
  Entity* child = w.Create("c", parent);
  child->Add<Tracer>("c");
  // The raw pointers dangle after the destroying frame, so the later checks go through these
  // references, which report the loss and give null.
  Ref<Entity> pr = parent->ref(), cr = child->ref();
  Ref<Tracer> tr = child->GetRef<Tracer>();
  w.Frame(0.02f);
  g_trace.clear();

  w.Destroy(parent);
  EXPECT_TRUE(pr.alive());  // still there for the rest of this frame
  EXPECT_TRUE(parent->destroying());
  // A frame of zero length is enough to carry out the destroy. The Tracer sits on the child, so
  // its OnDestroy also shows that destroying the parent reaches down the tree.
  w.Frame(0.f);
  EXPECT_FALSE(pr.alive());
  EXPECT_FALSE(cr.alive());  // children go with their parent
  EXPECT_FALSE(tr.alive());
  EXPECT_EQ(tr.get(), nullptr);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"c.OnDestroy"}));  // no more updates once destroyed
  EXPECT_EQ(w.entities().size(), 0u);
}

TEST_F(LifecycleTest, DelayedDestroy) {
  World w(templates, scenes);
  Ref<Entity> r = w.Create("x")->ref();
  w.Destroy(r.get(), 3.f);
  // 2.9 s falls short of the 3 s delay; the next frame brings the clock to 3.1 s and passes it.
  w.Frame(2.9f);
  EXPECT_TRUE(r.alive());
  w.Frame(0.2f);
  EXPECT_FALSE(r.alive());
}

TEST_F(LifecycleTest, SchedulesRunByNameAndAnswerTheGuard) {
  World w(templates, scenes);
  auto* c = w.Create("c")->Add<Counter>();
  // The first number is the delay and the second the period: runs fall at 1, 3 and 5 s, and the
  // next would be at 7 s, after the 6 s simulated below. Steps of 0.125 s are exact in binary, so
  // the clock gathers no rounding error on the way.
  c->InvokeRepeating("Tick", 1.f, 2.f);
  c->Invoke("Once", 0.5f);
  EXPECT_TRUE(c->IsInvoking("Tick"));
  EXPECT_TRUE(c->IsInvoking("Once"));
  EXPECT_FALSE(c->IsInvoking("Other"));
  for (int i = 0; i < 48; ++i) w.Frame(0.125f);  // 6 s
  EXPECT_EQ(c->once, 1);
  EXPECT_FALSE(c->IsInvoking("Once"));  // a once-schedule is over after it ran
  EXPECT_TRUE(c->IsInvoking("Tick"));   // and the other one is not
  EXPECT_TRUE(c->IsInvoking());
  ASSERT_EQ(c->ticks, 3);  // at 1, 3, 5 s
  EXPECT_NEAR(c->times[0], 1.f, 1e-3);
  EXPECT_NEAR(c->times[2], 5.f, 1e-3);
  c->CancelInvoke("Tick");
  EXPECT_FALSE(c->IsInvoking("Tick"));
  // Takes the clock from 6 to 9 s, past the run that would have come at 7 s without the cancel.
  for (int i = 0; i < 24; ++i) w.Frame(0.125f);
  EXPECT_EQ(c->ticks, 3);
  EXPECT_FALSE(c->IsInvoking());
  // Two schedules of one name live side by side, due at 9.5 and 14 s. After the eight frames below
  // the clock is at 10 s, so one has run and the other keeps IsInvoking true.
  c->Invoke("Once", 0.5f);  // asked again once every earlier one is gone
  c->Invoke("Once", 5.f);
  EXPECT_TRUE(c->IsInvoking("Once"));
  for (int i = 0; i < 8; ++i) w.Frame(0.125f);
  EXPECT_EQ(c->once, 2);
  EXPECT_TRUE(c->IsInvoking("Once"));  // the later one still waits
  // Without a name, every schedule of the behaviour is dropped.
  c->CancelInvoke();
  w.Frame(0.125f);
  EXPECT_FALSE(c->IsInvoking());
}

TEST_F(LifecycleTest, SchedulesEndWithTheirEntityAndNamedCallsReachOtherEntities) {
  World w(templates, scenes);
  Entity* e = w.Create("c");
  auto* c = e->Add<Counter>();
  int calls = 0;
  c->Method("Count", [&calls] { ++calls; });
  // With no delay the first call comes in the very next frame, even one of zero length.
  c->InvokeRepeating("Count", 0.f, 0.1f);
  w.Frame(0.f);
  EXPECT_EQ(calls, 1);
  // The call runs at once, without waiting for a frame, and the result tells whether a method of
  // that name was found.
  EXPECT_TRUE(e->SendMessage("Once"));
  EXPECT_EQ(c->once, 1);
  EXPECT_FALSE(e->SendMessage("Missing"));
  w.Destroy(e);
  w.Frame(0.1f);  // destroyed at the end of this frame, after its last call
  // Read after the destroying frame, since calls made during that frame still count.
  const int at_destroy = calls;
  w.Frame(0.1f);
  w.Frame(0.1f);
  EXPECT_EQ(calls, at_destroy);  // the schedule ended with its behaviour
}

namespace {
class Routined : public Behaviour {
 public:
  std::vector<float> marks;
  // Each mark is taken right after a resume, so the gaps between marks are the lengths of the
  // waits. The first wait counts from the time the routine reached it, not from the creation of
  // the entity.
  Routine Run() {
    marks.push_back(world().time());
    co_await WaitSeconds{1.f};
    marks.push_back(world().time());
    co_await NextFrame{};
    marks.push_back(world().time());
  }
  void Start() override { StartRoutine(Run()); }
};
}  // namespace

TEST_F(LifecycleTest, RoutinesWaitForSecondsAndFrames) {
  World w(templates, scenes);
  auto* r = w.Create("r")->Add<Routined>();
  w.Frame(0.25f);  // starts: runs to its first wait at t = 0.25
  ASSERT_EQ(r->marks.size(), 1u);
  for (int i = 0; i < 3; ++i) w.Frame(0.25f);  // t = 1.0: not yet 1 s after 0.25
  EXPECT_EQ(r->marks.size(), 1u);
  w.Frame(0.25f);  // t = 1.25
  ASSERT_EQ(r->marks.size(), 2u);
  EXPECT_NEAR(r->marks[1], 1.25f, 1e-4);
  // NextFrame ends with the following frame whatever its length, so the last mark is 1.25 + 0.1 =
  // 1.35 s.
  w.Frame(0.1f);
  ASSERT_EQ(r->marks.size(), 3u);
  EXPECT_NEAR(r->marks[2], 1.35f, 1e-4);
}

TEST_F(LifecycleTest, SceneLoadReplacesEntitiesAtTheEndOfTheFrame) {
  scenes.Register("one", [](World& w) { w.Create("in one")->tag = "Map"; });
  scenes.Register("two", [](World& w) { w.Create("in two")->tag = "MapMe"; });
  World w(templates, scenes);
  w.LoadScene("one");
  w.Frame(0.f);
  EXPECT_EQ(w.scene(), "one");
  ASSERT_NE(w.Find("in one"), nullptr);
  Ref<Entity> old = w.Find("in one")->ref();
  w.LoadScene("two");
  // LoadScene just files the request, so the old scene's entities can still be found until the
  // frame ends.
  EXPECT_NE(w.Find("in one"), nullptr);
  w.Frame(0.f);
  EXPECT_FALSE(old.alive());
  // The whole map is compared, so a "Map" tag left over from the first scene would fail here.
  EXPECT_EQ(w.CountTags(), (std::map<std::string, int>{{"MapMe", 1}}));
}

// Pausing reaches every live behaviour once per change (not inactive ones); the network hook
// hears of a pause after them and of a resume before them.
TEST_F(LifecycleTest, ApplicationPauseReachesLiveBehavioursOncePerChange) {
  World w{templates, scenes};
  w.Create("a")->Add<Tracer>("a");
  Entity* off = w.Create("off");
  off->Add<Tracer>("off");
  off->SetActive(false);
  // The hook writes to the same trace as the behaviours, which makes their relative order visible.
  w.pause_hook = [](bool paused) { g_trace.push_back(paused ? "hook.Pause" : "hook.Resume"); };
  w.Frame(World::kFixedStep);
  // Drops the Awake entries of both Tracers and the first frame's hooks, leaving the pause events
  // alone to compare.
  g_trace.clear();

  w.ApplicationPause(true);
  w.ApplicationPause(true);  // minimized twice: no news
  EXPECT_TRUE(w.application_paused());
  w.ApplicationPause(false);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a.Pause", "hook.Pause", "hook.Resume", "a.Resume"}));
}

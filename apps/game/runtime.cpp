#include "apps/game/runtime.h"

#include "apps/game/bot.h"
#include "apps/game/desktop_window.h"
#include "apps/game/designer_data.h"
#include "apps/game/frame_loop.h"
#include "apps/game/input_script.h"
#include "apps/game/net_session.h"
#include "apps/game/status.h"
#include "apps/game/stop_signals.h"
#include "content/content.h"
#include "content/flow_scenes.h"
#include "content/match.h"
#include "flow/flow_settings.h"
#include "model/contract.h"
#include "platform/assets.h"
#include "model/match_context.h"
#include "platform/gfx/app.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/world.h"

#include <chrono>
#include <memory>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace game {
namespace {

Running running;

// Names the running world for Current() while it lives.
struct Announce {
  Announce(plat::World& w, const Status& s) { running = {&w, &s}; }
  ~Announce() { running = {}; }
  Announce(const Announce&) = delete;
  Announce& operator=(const Announce&) = delete;
};

// The stored nickname goes through the rules a typed one does; one that nothing is left of (or
// that is no text at all) is dropped, and the lobby gives its default.
void clean_stored_name(plat::Prefs& prefs) {
  if (!prefs.HasKey(pref::kName)) return;
  const std::string stored = prefs.GetString(pref::kName);  // "" when it is a number
  const std::string clean = flow::CleanName(stored);
  if (!clean.empty() && clean == stored) return;
  plat::log_info("preferences: the stored name (" + std::to_string(stored.size()) + " bytes) " +
                 (clean.empty() ? "is no name a player can have; the lobby gives one" : "becomes \"" + clean + "\""));
  if (clean.empty())
    prefs.DeleteKey(pref::kName);
  else
    prefs.SetString(pref::kName, clean);
}

// The user's store, with this run's --pref presets over it (read, never saved). A headless game
// (a bot, a test) plays with a store of its own in memory unless --pref-file names a file: it
// never takes the player's name nor writes over the player's preferences.
void apply_prefs(plat::Prefs& prefs, const Options& opt) {
  if (!opt.pref_file.empty())
    prefs.Open(opt.pref_file);
  else
    prefs.Open(opt.headless ? std::string() : plat::Prefs::DefaultFile());
  clean_stored_name(prefs);
  for (const auto& [key, value] : opt.prefs) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX)
      prefs.PresetInt(key, static_cast<int>(n));
    else
      prefs.PresetString(key, key == pref::kName ? flow::CleanName(value) : value);
  }
}

// Once the frames are over (time up, window closed, a stop signal): out of the room and off the
// relay as a player who quits, so the seat is free at once, waiting at most a few seconds for
// the relay's answer.
void leave_cleanly(NetSession* session) {
  if (!session) return;
  session->BeginLeave();
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(3);
  while (!session->Gone() && clock::now() < deadline) {
    session->Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!session->Gone()) plat::log_error("the relay did not answer the close in 3 s");
}

// A headless game holds little for long: once a scene has replaced the last one, the pages the
// old scene's entities freed go back to the system, and in a match, where entities come and go
// (heroes fall, shots fly), those left free between live ones every kPeriod seconds.
class HeapUpkeep {
 public:
  static constexpr float kPeriod = 10;  // seconds of the world's time

  void After(const plat::World& world) {
    if (world.scene() == scene_ && world.time() < next_) return;
    scene_ = world.scene();
    next_ = world.time() + kPeriod;
    plat::Memory::ReturnFree();
  }

 private:
  std::string scene_;
  float next_ = 0;
};

// Real-time loop: frames at the target rate until the time is up.
void run_for_seconds(plat::World& world, const Options& opt, Status& status, InputScript* script, Bot* bot) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto last = start;
  auto next = start;
  HeapUpkeep heap;
  for (;;) {
    const auto now = clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (script) script->Apply(world.time(), world.input());
    if (bot) bot->Drive(world);
    world.Frame(static_cast<float>(std::chrono::duration<double>(now - last).count()));
    heap.After(world);
    last = now;
    status.Maybe(world, elapsed);
    if ((opt.seconds >= 0 && elapsed >= opt.seconds) || StopAsked()) break;
    next += std::chrono::duration_cast<clock::duration>(FrameLength());
    if (next < clock::now()) next = clock::now();
    std::this_thread::sleep_until(next);
  }
}

// The process's settings (assets, seed, platform, stop signals), then the world's preferences and
// designer data, and the frame rate. 0, or the exit code once the reason was printed.
int set_up(plat::World& world, const Options& opt) {
  if (!opt.assets.empty()) plat::set_asset_root(opt.assets);
  if (opt.seed >= 0) plat::Random::Seed(static_cast<std::uint32_t>(opt.seed));
  if (opt.phone) plat::System::override_platform(plat::System::Platform::android);
  InstallStopSignals();
  apply_prefs(world.prefs(), opt);
  std::string problem;
  if (!LoadDesignerData(world, problem)) {
    // Each problem has been logged already, naming its file, the line or entry, and what is wrong.
    std::fprintf(stderr, "game: cannot start: the designer data in %s has errors (%s)\n", plat::asset_root().c_str(),
                 problem.c_str());
    return 2;
  }
  plat::App::set_target_frame_rate(opt.fps);
  return 0;
}

// A headless run presses what a player would (consent, lobby extras, the room, Exit), and asks
// for the region and the name it was given.
void answer_as_pilot(plat::World& world, const Options& opt) {
  flow::Pilot_Answers& pilot = Match_Context::Of(world).pilot;
  if (!opt.consent.empty())
    pilot.consent = opt.consent == "yes";
  else if (opt.headless)
    pilot.consent = false;
  pilot.room = opt.room_given() ? opt.room : -1;
  pilot.test_start = opt.test_start;
  pilot.reward = opt.reward;
  pilot.exit_after = opt.exit_after;
  if (!opt.region.empty()) world.prefs().PresetString(pref::kServer, opt.region);
  if (const std::string name = flow::CleanName(opt.name); !name.empty()) world.prefs().PresetString(pref::kName, name);
}

// The relay connection, started; nullptr with the reason printed when it cannot start.
std::unique_ptr<NetSession> start_session(plat::World& world, const Options& opt) {
  NetOptions net;
  net.server = opt.server;
  net.embedded_port = static_cast<std::uint16_t>(opt.embedded_port);
  auto session = std::make_unique<NetSession>(world, net);
  std::string problem;
  if (!session->Start(&problem)) {
    std::fprintf(stderr, "game: cannot start: %s\n", problem.c_str());
    return nullptr;
  }
  return session;
}

// Headless frames: --frames of one frame rate's step each, or real time for --seconds.
void run_headless(plat::World& world, const Options& opt, Status& status, InputScript* script, Bot* bot) {
  if (opt.frames < 0) return run_for_seconds(world, opt, status, script, bot);
  const float dt = 1.0f / static_cast<float>(opt.fps);
  HeapUpkeep heap;
  for (long i = 0; i < opt.frames && !StopAsked(); ++i) {
    if (script) script->Apply(world.time(), world.input());
    if (bot) bot->Drive(world);
    world.Frame(dt);
    heap.After(world);
    status.Maybe(world, world.time());
  }
}

}  // namespace

const Running& Current() { return running; }

int Run(const Options& opt) {
  // Before the socket transport's thread exists: it shares the one heap.
  if (opt.headless) plat::Memory::UseOneArena();
  plat::World world;
  // Nothing of a headless game is ever drawn: its scenes leave out what only a display reads.
  world.set_never_drawn(opt.headless);
  if (const int rc = set_up(world, opt); rc != 0) return rc;
  InputScript script;
  std::string problem;
  if (!opt.input_script.empty() && !script.Load(opt.input_script, &problem)) {
    std::fprintf(stderr, "game: %s\n", problem.c_str());
    return 2;
  }
  InputScript* scripted = opt.input_script.empty() ? nullptr : &script;

  Bot bot_player(opt.bot_heroes);
  Bot* bot = opt.bot ? &bot_player : nullptr;

  // The relay connection: headless runs make one when asked (--server, --room); the desktop game
  // always plays on the network. The scenes drive it, from the first scene on.
  const bool networked = opt.network() || !opt.headless;
  answer_as_pilot(world, opt);
  std::unique_ptr<NetSession> session;
  if (networked && !(session = start_session(world, opt))) return 2;
  // Without a network a headless run plays the match alone.
  world.LoadScene(networked ? scene::kLoading : scene::kRoomGame);
  Status status(opt.status_every);
  if (session) status.set_session(session.get());
  const Announce announce(world, status);

  if (!opt.headless) {
#if ARENA_HAVE_DESKTOP
    const int rc = RunDesktop(world, opt, scripted, bot);
    leave_cleanly(session.get());
    session.reset();
    world.prefs().Save();
    return rc;
#else
    std::fprintf(stderr, "game: built without the desktop window; run with --headless\n");
    return 2;
#endif
  }
  run_headless(world, opt, status, scripted, bot);
  status.Print(world, world.time());
  leave_cleanly(session.get());
  world.prefs().Save();
  return 0;
}

}  // namespace game

// The desktop's frame in a full room: client 0 of a room of 12 commanders with 50 heroes each,
// 150 resource nodes and 50 monsters (bench::Room), on the match's ground tiles, drawn by the
// desktop display into a 1280 x 720 window, a camera on its commander at the match camera's zoom. Each frame as the desktop loop
// runs it: window events, the client's service and world frame (its draw hook draws the
// picture), then the picture shown. Without a display the program runs itself again under
// `xvfb-run -a` (the Xvfb package). Prints the frame's and the draw's mean and 95th percentile
// over 250 frames (--screenshot FILE: the last picture saved as PNG;
// other arguments are ignored), then
//   desktop frame = X ms (goal: at most 16.7)
// the mean frame: at 30 frames a second (33.3 ms each) at least half of each frame is to spare.
#include "bench/full_room.h"
#include "content/values.h"
#include "platform/gfx/display.h"
#include "platform/gfx/render.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using namespace plat;
using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 25;
constexpr int kTimedFrames = 250;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// No display: the same program again on an X server of its own; returns only if that fails.
void rerun_under_xvfb(char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("ARENA_BENCH_UNDER_XVFB")) return;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  setenv("ARENA_BENCH_UNDER_XVFB", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::vector<char*> args;
  static char xvfb_run[] = "xvfb-run", any[] = "-a", server_args[] = "-s",
              screen[] = "-screen 0 1280x720x24 -nolisten tcp";
  for (char* a : {xvfb_run, any, server_args, screen, self}) args.push_back(a);
  for (char** a = argv + 1; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
}

}  // namespace

int main(int argc, char** argv) {
  rerun_under_xvfb(argv);
  bench::Room room(12, 50, 150, 50);
  World& world = room.observer();
  std::string error;
  std::unique_ptr<Display> display = OpenSdlDisplay(DisplayOptions{}, &error);
  if (!display) {
    std::printf("no window (%s)\ndesktop frame = n/a (goal: at most 16.7)\n", error.c_str());
    return 0;
  }
  // The match's ground under them: its tiles over the whole arena, as the match scene lays them.
  const Match_Values v = ReadMatchValues(nullptr);
  Entity* ground = world.Create("Ground");
  ground->set_position({0, 0, 10});
  const int n = std::max(1, static_cast<int>(std::ceil(2 * v.arena_half / v.ground_tile)));
  const float tile = 2 * v.arena_half / static_cast<float>(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      Entity* t = world.Create("Tile", ground);
      t->set_local_position({-v.arena_half + tile * (static_cast<float>(i) + 0.5f),
                             -v.arena_half + tile * (static_cast<float>(j) + 0.5f), 0});
      auto* r = t->Add<SpriteRenderer>();
      r->sprite = v.ground_sprite;
      r->size = {tile, tile};
      r->sort_order = -100;
      r->color = v.ground_color;
    }
  Entity* cam_e = world.Create("Main Camera");
  auto* cam = cam_e->Add<Camera>();
  cam->main = true;
  cam->ortho_size = v.camera_ortho;
  cam->background = v.background;
  std::vector<double> draw_ms, frame_ms;
  world.draw_hook = [&] {
    const auto t0 = Clock::now();
    display->Draw(world);
    draw_ms.push_back(ms_since(t0));
  };
  int sprites = 0;
  for (int i = 0; i < kWarmFrames + kTimedFrames; ++i) {
    double present = 0;
    if (Entity* c = room.commander(0)) {
      const Vec3 p = c->position();
      cam_e->set_position({p.x, p.y, v.camera_z});
    }
    const auto t0 = Clock::now();
    display->RunWidgetCallbacks();
    display->PollEvents(world);
    const double events = ms_since(t0);
    const double mine = room.step(1, [&] {
      const auto t1 = Clock::now();
      display->Present();
      present = ms_since(t1);
    });
    if (i < kWarmFrames) {
      draw_ms.clear();
      continue;
    }
    frame_ms.push_back(events + mine * 1e3 + present);
  }
  for (const auto& e : world.entities())
    if (e->active_in_hierarchy() && e->Get<SpriteRenderer>()) ++sprites;
  world.draw_hook = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--screenshot" && !display->SaveScreenshot(argv[i + 1], &error))
      std::printf("screenshot: %s\n", error.c_str());
  std::printf("client 0 of 12 x 50 heroes, %d entities with a sprite, window %.0f x %.0f\n", sprites, display->size().x,
              display->size().y);
  std::printf("  frame (events, service, world frame with its draw, present): mean %.2f ms, p95 %.2f ms\n",
              mean(frame_ms), percentile(frame_ms, 0.95));
  std::printf("  draw: mean %.2f ms, p95 %.2f ms\n", mean(draw_ms), percentile(draw_ms, 0.95));
  std::printf("desktop frame = %.1f ms (goal: at most 16.7)\n", mean(frame_ms));
  return 0;
}

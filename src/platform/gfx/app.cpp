/*
 * Keeps two process-wide settings behind getters and setters; a negative vsync count is stored as
 * 0.
 */
#include "platform/gfx/app.h"

namespace plat::App {
namespace {
int g_fps = 30;
int g_vsync = 0;
}  // namespace

int target_frame_rate() { return g_fps; }
void set_target_frame_rate(int fps) { g_fps = fps; }
int vsync_count() { return g_vsync; }
void set_vsync_count(int count) { g_vsync = count < 0 ? 0 : count; }

}  // namespace plat::App

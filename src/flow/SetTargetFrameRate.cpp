/*
 * Applies the component's frame settings to the whole application at start.
 */
#include "flow/SetTargetFrameRate.h"

#include "platform/gfx/app.h"

void SetTargetFrameRate::Start() {
  plat::App::set_vsync_count(0);
  plat::App::set_target_frame_rate(targetFrameRate);
}

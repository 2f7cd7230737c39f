// Application settings the game may change at run time: target frame rate and vertical sync.
// The main loop of the program (desktop or headless) reads them every frame.
#pragma once

namespace plat::App {

// Frames per second the main loop aims at; <= 0 means as fast as the platform allows. Default 30.
int target_frame_rate();
void set_target_frame_rate(int fps);

// 0: do not wait for the display's refresh; 1: wait for every refresh. Default 0.
int vsync_count();
void set_vsync_count(int count);

}  // namespace plat::App

// The desktop display in this process, for tests that drive the match through a real window: a
// fixture that opens the window on this process's X server (a desktop's 1280 x 720 pixels unless a
// derived fixture asks for another size, such as a phone's 844 x 390), registers the game's
// content, runs frames as the desktop loop runs them and saves screenshots into a folder of the
// test's own.
//
//   class Phone : public testsupport::WindowTest {
//    protected:
//     Phone() : WindowTest({844, 390}) {}
//   };
//   TEST_F(Phone, ...) {
//     std::unique_ptr<plat::World> w = load_scene(scene::kRoomGame, 3);
//     const testsupport::Picture shot = screenshot("match");
//     EXPECT_EQ(shot.w, 844);
//     w->draw_hook = nullptr;
//   }
//
// With ARENA_SHOTS_DIR set, every screenshot is also copied there to look at.
#pragma once
#include "commander/Player_Control.h"
#include "content/content.h"
#include "model/match_context.h"
#include "platform/gfx/display.h"
#include "platform/world.h"

#include "tests/desktop/picture.h"
#include "tests/desktop/x_server.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// Leak checking off for a scope (sanitizer builds), around calls into the window's system
// libraries: SDL_Init keeps allocations of D-Bus, the X11 and input drivers until the process
// ends, with stacks the leak checker cannot follow; they are not ours to check.
#if defined(__SANITIZE_ADDRESS__)
struct LeakCheckOff {
  LeakCheckOff() { __lsan_disable(); }
  ~LeakCheckOff() { __lsan_enable(); }
};
#else
struct LeakCheckOff {
  LeakCheckOff() {}  // user-provided: a scope guard, not an unused variable
  ~LeakCheckOff() {}
};
#endif

// A window's first size, pixels.
struct WindowSize {
  int width = 1280, height = 720;
};

class WindowTest : public ::testing::Test {
 protected:
  static constexpr float kDt = 1.0f / 30;  // seconds per frame

  // `read_devices` false: the test drives the input itself, as a scripted run does (clicks and
  // fingers injected into the window's queue still reach the widgets).
  explicit WindowTest(WindowSize size = {}, bool read_devices = true) {
    options_.width = size.width;
    options_.height = size.height;
    options_.read_devices = read_devices;
  }

  static void SetUpTestSuite() {
    std::string error;
    const std::string display = shared_x_display(&error);
    ASSERT_FALSE(display.empty()) << error;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL's own software renderer: no GL driver is loaded (its allocations outlive the window, with
    // stacks the leak checker cannot follow), and what the tests look at does not depend on it.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    ASSERT_EQ(Match_Context().CheckCatalogue(), "");
  }

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::string error;
    {
      LeakCheckOff off;
      display_ = plat::OpenSdlDisplay(options_, &error);
    }
    ASSERT_NE(display_, nullptr) << error;
    ASSERT_TRUE(RegisterContent(templates_, scenes_).empty());
  }
  void TearDown() override {
    {
      LeakCheckOff off;  // SDL_Quit unloads the drivers: as in SDL_Init, not ours to check
      display_.reset();
    }
  }

  // One frame as the desktop loop runs it: last frame's widget callbacks, events, frame, picture.
  void frame(plat::World& w) {
    display_->RunWidgetCallbacks();
    {
      LeakCheckOff off;  // the system's input libraries behind SDL's event queue (IME, D-Bus)
      display_->PollEvents(w);
    }
    w.Frame(kDt);
    LeakCheckOff off;  // the X11 extension (shared-memory images) that shows the picture
    display_->Present();
  }
  void frames(plat::World& w, int n) {
    for (int i = 0; i < n; ++i) frame(w);
  }

  // A world drawn in the window, `scene` loaded and `n` frames run.
  std::unique_ptr<plat::World> load_scene(const std::string& scene, int n) {
    auto w = std::make_unique<plat::World>(templates_, scenes_);
    w->draw_hook = [this, raw = w.get()] { display_->Draw(*raw); };
    w->LoadScene(scene);
    frames(*w, n);
    return w;
  }

  // The frame drawn last, saved as `name`.png in this test's folder and read back; an empty picture
  // (and a failure) when it could not be saved.
  Picture screenshot(const std::string& name) {
    const std::filesystem::path file = dir_.path() / (name + ".png");
    std::string error;
    if (!display_->SaveScreenshot(file.string(), &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    if (const char* keep = std::getenv("ARENA_SHOTS_DIR"); keep && *keep)
      std::filesystem::copy_file(file, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    return load_picture(file);
  }
  // This test's folder (its screenshots), removed after the test.
  const std::filesystem::path& dir() const { return dir_.path(); }

  plat::Templates templates_;
  plat::Scenes scenes_;
  std::unique_ptr<plat::Display> display_;

 private:
  plat::DisplayOptions options_;
  TempDir dir_{"arena-window"};
};

}  // namespace testsupport

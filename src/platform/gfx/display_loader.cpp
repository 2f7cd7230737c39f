#include "platform/gfx/display.h"

#if defined(__EMSCRIPTEN__)
// The browser build has no modules to load: the window is linked in.
namespace plat {
std::unique_ptr<Display> OpenDisplay(const DisplayOptions& options, std::string* error) {
  return OpenSdlDisplay(options, error);
}
}  // namespace plat
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace plat {
namespace {

// The folder of the running program, with its slash; empty when it cannot be read.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string p(path, static_cast<size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

std::unique_ptr<Display> OpenDisplay(const DisplayOptions& options, std::string* error) {
  using Open = Display* (*)(const DisplayOptions*, std::string*);
  static Open open = nullptr;  // the module stays loaded for the program's life
  if (!open) {
    const std::string file = program_folder() + kDisplayModule;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      if (error) *error = std::string("cannot load the display layer: ") + dlerror();
      return nullptr;
    }
    open = reinterpret_cast<Open>(dlsym(module, "arena_display_open"));
    if (!open) {
      if (error) *error = file + " has no arena_display_open";
      return nullptr;
    }
  }
  return std::unique_ptr<Display>(open(&options, error));
}

}  // namespace plat
#endif

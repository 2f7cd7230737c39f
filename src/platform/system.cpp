#include "platform/system.h"

#include <cstdlib>

// Apple's SDK defines TARGET_OS_IPHONE here, as 1 on iOS and as 0 on macOS: test its value.
#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

namespace plat::System {
namespace {
std::optional<Platform> g_platform;
std::optional<bool> g_reachable;

Platform built_for() {
#if defined(__EMSCRIPTEN__)
  return Platform::web;
#elif defined(__ANDROID__)
  return Platform::android;
#elif defined(__APPLE__) && TARGET_OS_IPHONE
  return Platform::ios;
#else
  return Platform::desktop;
#endif
}
}  // namespace

Platform platform() { return g_platform.value_or(built_for()); }
bool is_mobile() { return platform() == Platform::android || platform() == Platform::ios; }

const char* platform_name(Platform p) {
  switch (p) {
    case Platform::desktop: return "desktop";
    case Platform::web: return "web";
    case Platform::android: return "android";
    case Platform::ios: return "ios";
  }
  return "desktop";
}

bool internet_reachable() { return g_reachable.value_or(true); }

void override_platform(std::optional<Platform> p) { g_platform = p; }
void override_reachable(std::optional<bool> reachable) { g_reachable = reachable; }

}  // namespace plat::System

namespace plat::System {
namespace {
std::function<bool(std::string_view)> g_url_opener;
}  // namespace

bool open_url(std::string_view address) {
  if (g_url_opener) return g_url_opener(address);
  // Only plain addresses reach the shell: no quote or control character can end the argument.
  for (const char c : address)
    if (c == '\'' || static_cast<unsigned char>(c) < 0x20) return false;
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(__ANDROID__)
  return std::system(("xdg-open '" + std::string(address) + "' >/dev/null 2>&1 &").c_str()) == 0;
#else
  return false;
#endif
}

void override_url_opener(std::function<bool(std::string_view)> opener) { g_url_opener = std::move(opener); }

}  // namespace plat::System

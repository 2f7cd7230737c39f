#include "platform/system.h"

#include "platform/log.h"

// Apple's SDK defines TARGET_OS_IPHONE here, as 1 on iOS and as 0 on macOS: test its value.
#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

namespace plat::System {
namespace {
std::optional<Platform> g_platform;
std::optional<bool> g_reachable;
bool g_touch_first = false;
PageCaller g_page_caller;
UrlOpener g_url_opener;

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
bool is_mobile() {
  const Platform p = platform();
  return p == Platform::android || p == Platform::ios || (p == Platform::web && g_touch_first);
}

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

void set_touch_first(bool touch_first) { g_touch_first = touch_first; }
bool touch_first() { return g_touch_first; }

void call_page_function(std::string_view name, std::string_view arg) {
  if (g_page_caller) return g_page_caller(name, arg);
  log_info("page function " + std::string(name) + "(\"" + std::string(arg) + "\"): no hosting page");
}

void open_url(std::string_view url) {
  if (g_url_opener) return g_url_opener(url);
  log_info("open " + std::string(url) + ": no browser to open it in");
}

void set_page_caller(PageCaller caller) { g_page_caller = std::move(caller); }
void set_url_opener(UrlOpener opener) { g_url_opener = std::move(opener); }

}  // namespace plat::System

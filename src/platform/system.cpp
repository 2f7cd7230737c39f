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
UrlOpener g_opener, g_opener_override;
PageCaller g_page, g_page_override;
bool g_touch_first = false;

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

bool open_url(std::string_view url) {
  if (g_opener_override) return g_opener_override(url);
  if (g_opener) return g_opener(url);
  log_info("open url (no opener here): " + std::string(url));
  return false;
}
void set_url_opener(UrlOpener opener) { g_opener = std::move(opener); }
void override_open_url(UrlOpener opener) { g_opener_override = std::move(opener); }

void call_page_function(std::string_view name, std::string_view argument) {
  if (g_page_override) return g_page_override(name, argument);
  if (g_page) return g_page(name, argument);
  log_info("page call (no page here): " + std::string(name) + "(\"" + std::string(argument) + "\")");
}
void set_page_caller(PageCaller caller) { g_page = std::move(caller); }
void override_page_call(PageCaller caller) { g_page_override = std::move(caller); }

void set_touch_first(bool touch_first) { g_touch_first = touch_first; }
bool touch_first() { return g_touch_first; }

}  // namespace plat::System

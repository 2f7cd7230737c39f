#include "platform/system.h"

#include "platform/log.h"

// Apple's SDK defines TARGET_OS_IPHONE here, as 1 on iOS and as 0 on macOS: test its value.
#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

#if !defined(__EMSCRIPTEN__) && (defined(__linux__) || defined(__APPLE__))
#define ARENA_INTERFACE_PROBE 1
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#endif

namespace plat::System {
namespace {
std::optional<Platform> g_platform;
std::optional<bool> g_reachable, g_reported;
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
#if ARENA_INTERFACE_PROBE
// An address that leads beyond this machine and its own link: not loopback, not link-local.
bool routable(const sockaddr* a) {
  if (!a) return false;
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    const uint32_t ip = ntohl(in->sin_addr.s_addr);
    return (ip >> 24) != 127 && (ip >> 16) != 0xA9FE && ip != 0;  // 127/8, 169.254/16
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    return !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) && !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) &&
           !IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
  }
  return false;
}

// Whether some interface other than loopback is up and running with a routable address. The
// list comes from the kernel at once (no packet leaves), so this never waits on the network; it
// is read again at most once a second.
bool interface_up() {
  using clock = std::chrono::steady_clock;
  static clock::time_point read_at{};
  static bool read = false, up = true;
  const clock::time_point now = clock::now();
  if (read && now - read_at < std::chrono::seconds(1)) return up;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return up;  // keeps the last answer
  up = false;
  for (const ifaddrs* i = list; i && !up; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    up = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) && routable(i->ifa_addr);
  }
  freeifaddrs(list);
  read = true;
  read_at = now;
  return up;
}
#endif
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
  // Reached only by a value outside the enumerators.
  return "desktop";
}

bool internet_reachable() {
  if (g_reachable) return *g_reachable;
  if (g_reported) return *g_reported;
#if ARENA_INTERFACE_PROBE
  return interface_up();
#else
  return true;
#endif
}

void report_reachable(std::optional<bool> reachable) { g_reported = reachable; }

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

// Platform and internet-reachability queries, with overrides for tests and headless runs.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::System {

enum class Platform { desktop, web, android, ios };

Platform platform();
bool is_mobile();  // android or ios, or a touch-first browser: the on-screen controls are shown
const char* platform_name(Platform p);

// Whether the internet can be reached. Native builds assume it can unless told otherwise.
bool internet_reachable();

void override_platform(std::optional<Platform> p);
void override_reachable(std::optional<bool> reachable);

// --- The hosting environment: a touch-first page, the page's functions, opening an address ---
// The web build fills these in at start-up from the page; elsewhere they keep their defaults.

// Whether the browser's main pointer is a finger (a phone or tablet): such a browser counts as a
// phone for is_mobile. False until told.
void set_touch_first(bool touch_first);
bool touch_first();

// Calls the hosting page's function `name` with the single text `arg` (the browser's ad bridge).
// Without a page (desktop, headless) it only logs the call.
void call_page_function(std::string_view name, std::string_view arg);
// Opens `url` in the system's browser (a new tab in the web build). Logs and does nothing when the
// platform cannot open one.
void open_url(std::string_view url);

// The implementations the platform's start-up installs; null restores the defaults above.
using PageCaller = std::function<void(std::string_view name, std::string_view arg)>;
using UrlOpener = std::function<void(std::string_view url)>;
void set_page_caller(PageCaller caller);
void set_url_opener(UrlOpener opener);

}  // namespace plat::System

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

// Whether the internet can be reached, decided without waiting on the network: a test's override,
// else what the platform last reported (the browser's navigator.onLine and its online and offline
// events), else on desktops whether an interface other than loopback is up and running with an
// address beyond its own link (the kernel's interface list, read at most once a second; a cable
// pulled or Wi-Fi off leaves none), else true.
bool internet_reachable();
// The platform's own word on reachability (the browser's page reports it); nullopt: none.
void report_reachable(std::optional<bool> reachable);

void override_platform(std::optional<Platform> p);
void override_reachable(std::optional<bool> reachable);

// Whether the browser's main pointer is a finger (a phone or tablet): such a browser counts as a
// phone for is_mobile. The web build sets it from the page at start-up; false until told.
void set_touch_first(bool touch_first);
bool touch_first();

// Opens `url` in the system's browser or store application; false when it could not be handed
// over. The window layer installs the opener it has (SDL's); without one nothing opens and the
// address is logged. override_open_url replaces both (tests); an empty function removes it.
using UrlOpener = std::function<bool(std::string_view url)>;
bool open_url(std::string_view url);
void set_url_opener(UrlOpener opener);
void override_open_url(UrlOpener opener);

// Calls the hosting web page's function `name` with one text argument (browser builds); nothing
// is returned or awaited. Elsewhere there is no page: the call is logged and does nothing.
// set_page_caller installs the browser's bridge; override_page_call replaces it (tests).
using PageCaller = std::function<void(std::string_view name, std::string_view argument)>;
void call_page_function(std::string_view name, std::string_view argument);
void set_page_caller(PageCaller caller);
void override_page_call(PageCaller caller);

}  // namespace plat::System

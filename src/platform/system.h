// Platform and internet-reachability queries, with overrides for tests and headless runs.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::System {

enum class Platform { desktop, web, android, ios };

Platform platform();
bool is_mobile();  // android or ios: the on-screen controls are shown
const char* platform_name(Platform p);

// Whether the internet can be reached. Native builds assume it can unless told otherwise.
bool internet_reachable();

// Opens a web address in the system's browser; false when it could not be handed over. A build
// whose platform opens addresses its own way (the browser's page, tests) installs an opener.
bool open_url(std::string_view address);
void override_url_opener(std::function<bool(std::string_view)> opener);

void override_platform(std::optional<Platform> p);
void override_reachable(std::optional<bool> reachable);

}  // namespace plat::System

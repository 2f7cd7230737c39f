// Platform and internet-reachability queries, with overrides for tests and headless runs.
#pragma once
#include <optional>
#include <string>

namespace plat::System {

enum class Platform { desktop, web, android, ios };

Platform platform();
bool is_mobile();  // android or ios: the on-screen controls are shown
const char* platform_name(Platform p);

// Whether the internet can be reached. Native builds assume it can unless told otherwise.
bool internet_reachable();

void override_platform(std::optional<Platform> p);
void override_reachable(std::optional<bool> reachable);

}  // namespace plat::System

// Keyboard key names that the input system accepts, spelled as SDL names them ("Q", "1", "Space",
// "Keypad 5", "Left Shift"). The catalogue's recruit hot keys must be among them.
#pragma once
#include <span>
#include <string_view>

// Every accepted name, in keyboard order.
std::span<const std::string_view> known_key_names();

// True when `name` is one of known_key_names() (exact spelling; "q" is not "Q").
bool is_known_key_name(std::string_view name);

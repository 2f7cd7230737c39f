/*
 * Holds one constant table of key names that both functions read, so a name added there is listed
 * and accepted at once. The catalogue loader tests its recruit hot keys against it.
 */
#include "model/key_names.h"

#include <algorithm>
#include <iterator>

namespace {

// SDL's own names for the keys of a desktop keyboard (what SDL_GetKeyName returns), so a name
// typed here matches what the desktop input layer reports.
constexpr std::string_view kNames[] = {
    "A",         "B",        "C",        "D",         "E",          "F",        "G",          "H",
    "I",         "J",        "K",        "L",         "M",          "N",        "O",          "P",
    "Q",         "R",        "S",        "T",         "U",          "V",        "W",          "X",
    "Y",         "Z",        "1",        "2",         "3",          "4",        "5",          "6",
    "7",         "8",        "9",        "0",         "Return",     "Escape",   "Backspace",  "Tab",
    "Space",     "-",        "=",        "[",         "]",          "\\",       ";",          "'",
    "`",         ",",        ".",        "/",         "CapsLock",   "F1",       "F2",         "F3",
    "F4",        "F5",       "F6",       "F7",        "F8",         "F9",       "F10",        "F11",
    "F12",       "Insert",   "Home",     "PageUp",    "Delete",     "End",      "PageDown",   "Right",
    "Left",      "Down",     "Up",       "Keypad /",  "Keypad *",   "Keypad -", "Keypad +",   "Keypad Enter",
    "Keypad .",  "Keypad 1", "Keypad 2", "Keypad 3",  "Keypad 4",   "Keypad 5", "Keypad 6",   "Keypad 7",
    "Keypad 8",  "Keypad 9", "Keypad 0", "Left Ctrl", "Left Shift", "Left Alt", "Right Ctrl", "Right Shift",
    "Right Alt",
};

}  // namespace

// The span views an array of static lifetime, so a caller may keep it, and the names in it, for
// the whole run.
std::span<const std::string_view> known_key_names() { return kNames; }

// Scans the table for an exact match of the whole text: "Keypad 5" is found, while "keypad 5",
// "F13" and empty text reach the end and give false.
bool is_known_key_name(std::string_view name) {
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

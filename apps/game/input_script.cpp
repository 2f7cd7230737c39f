/*
 * Turns script text into a list of timed input changes and replays them as the clock passes their
 * times. Load reads the file and hands its text to Parse, which fills events_ and rewinds next_.
 * Apply then moves next_ forward through the list, so a change goes out once.
 */
#include "apps/game/input_script.h"

#include "platform/input.h"

#include <fstream>
#include <sstream>

namespace game {

bool InputScript::Load(const std::string& file, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    if (error) *error = file + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), file, error);
}

bool InputScript::Parse(const std::string& text, const std::string& origin, std::string* error) {
  events_.clear();
  next_ = 0;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Events from lines accepted before the bad one stay in events_, so a false result means the
  // script is incomplete.
  auto fail = [&](const std::string& why) {
    if (error) *error = origin + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream f(line);
    Event e{};
    std::string kind;
    if (!(f >> e.at >> kind) || e.at < 0) return fail("expected: seconds kind ...");
    if (kind == "axis" || kind == "button") {
      e.kind = kind == "axis" ? Event::Kind::axis : Event::Kind::button;
      if (!(f >> e.name >> e.a)) return fail("expected: seconds " + kind + " NAME VALUE");
    } else if (kind == "pointer") {
      e.kind = Event::Kind::pointer;
      if (!(f >> e.a >> e.b)) return fail("expected: seconds pointer X Y");
    } else {
      return fail("unknown kind '" + kind + "' (axis, button, pointer)");
    }
    // Leftover text is an error, so a # comment after the values on the same line is rejected too.
    std::string rest;
    if (f >> rest) return fail("unexpected '" + rest + "'");
    events_.push_back(std::move(e));
  }
  return true;
}

void InputScript::Apply(double seconds, plat::Input& input) {
  // Stops at the first event not yet due: with lines at 2.0 and then 1.0, both apply at 2.0. The
  // 1e-9 absorbs rounding in the clock.
  while (next_ < events_.size() && events_[next_].at <= seconds + 1e-9) {
    const Event& e = events_[next_++];
    switch (e.kind) {
      case Event::Kind::axis: input.SetAxis(e.name, e.a); break;
      case Event::Kind::button: input.SetButton(e.name, e.a != 0); break;
      case Event::Kind::pointer: input.SetPointer(input.pointer_screen(), {e.a, e.b}); break;
    }
  }
}

}  // namespace game

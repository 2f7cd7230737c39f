// Scripted input for test runs (--input FILE): a text file of timed input changes, one a line.
//
//   # seconds  what     name / values
//   0.0        axis     Horizontal 1        an axis value, -1..1
//   0.5        button   Fire1 1             a button or key (by its SDL name), 1 held, 0 released
//   0.0        pointer  12.5 -3             the pointer, at this point in world units
//
// Lines are applied in file order once the run's time reaches their seconds; blank lines and
// lines starting with # are skipped. While a script runs, keyboard and pointer are ignored.
#pragma once
#include <string>
#include <vector>

namespace plat {
class Input;
}

namespace game {

class InputScript {
 public:
  // Reads the file; false with "FILE:LINE: reason" in *error.
  bool Load(const std::string& file, std::string* error);
  // Parses script text; `origin` names it in errors.
  bool Parse(const std::string& text, const std::string& origin, std::string* error);
  // Applies every change due by `seconds` that has not been applied yet.
  void Apply(double seconds, plat::Input& input);
  bool finished() const { return next_ >= events_.size(); }

 private:
  struct Event {
    double at;
    enum class Kind { axis, button, pointer } kind;
    std::string name;
    float a = 0, b = 0;
  };
  std::vector<Event> events_;
  size_t next_ = 0;
};

}  // namespace game

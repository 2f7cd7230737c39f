// The game's rules for the relay, as data: which resource paths may change hands.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arena::relay {

// A pattern is an exact resource path ("mon01") or a folder ("Home/*": every path under "Home/").
// A path may change hands when it matches an "allow" pattern and no "deny" pattern;
// paths that no pattern names never change hands.
class Rules {
 public:
  // {"transfer": {"allow": [...], "deny": [...]}}
  static std::optional<Rules> parse(std::string_view json, std::string* error);

  bool may_transfer(std::string_view path) const;

 private:
  struct Pattern {
    std::string text;
    bool folder = false;  // text is "Home/" for "Home/*"
    bool matches(std::string_view path) const;
  };
  std::vector<Pattern> allow_, deny_;
};

}  // namespace arena::relay

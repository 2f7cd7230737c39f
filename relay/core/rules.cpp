/*
 * Turns a JSON document into allow and deny pattern lists, then answers path queries by scanning
 * them. Parsing is all or nothing: the first bad key, list or entry ends it and no rules come
 * back. Deny is scanned first, so one match there settles the query.
 */
#include "relay/core/rules.h"

#include <nlohmann/json.hpp>

namespace arena::relay {

bool Rules::Pattern::matches(std::string_view path) const {
  return folder ? path.size() > text.size() && path.substr(0, text.size()) == text : path == text;
}

bool Rules::may_transfer(std::string_view path) const {
  for (const auto& d : deny_)
    if (d.matches(path)) return false;
  for (const auto& a : allow_)
    if (a.matches(path)) return true;
  return false;
}

std::optional<Rules> Rules::parse(std::string_view json, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Rules> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) return fail("rules: not valid JSON");
  if (!doc.is_object() || !doc.contains("transfer") || !doc["transfer"].is_object())
    return fail("rules: expected an object with a \"transfer\" object");
  Rules rules;
  for (const auto& [key, list] : doc["transfer"].items()) {
    std::vector<Pattern>* into = key == "allow" ? &rules.allow_ : key == "deny" ? &rules.deny_ : nullptr;
    if (!into) return fail("rules: unknown key transfer." + key);
    if (!list.is_array()) return fail("rules: transfer." + key + " must be an array of paths");
    for (const auto& item : list) {
      if (!item.is_string()) return fail("rules: transfer." + key + " holds a non-string entry");
      std::string text = item.get<std::string>();
      Pattern p;
      if (text.size() >= 2 && text.ends_with("/*")) {
        p.folder = true;
        // Only the star goes; the slash kept in "Home/" stops "Homes/a" from matching.
        text.pop_back();
      }
      if (text.empty() || text == "/" || text.find('*') != std::string::npos)
        return fail("rules: bad pattern \"" + item.get<std::string>() + "\" in transfer." + key);
      p.text = std::move(text);
      into->push_back(std::move(p));
    }
  }
  return rules;
}

}  // namespace arena::relay

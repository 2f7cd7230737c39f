/*
 * Maps region names to relay addresses, filled in by the constructor or parsed from JSON. parse
 * checks every entry before it hands out a map; the setters then overwrite addresses in place
 * without checking them.
 */
#include "platform/net/regions.h"

#include <nlohmann/json.hpp>

namespace plat::net {

RegionMap::RegionMap() {
  for (const char* r : {"eu", "us", "asie"}) map_[r] = std::string(kLocalAddress);
}

std::optional<RegionMap> RegionMap::parse(std::string_view json, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<RegionMap> {
    if (error) *error = "regions: " + std::move(why);
    return std::nullopt;
  };
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object() || doc.empty()) return fail("expected an object of region names to addresses");
  RegionMap m;
  // The constructor has already filled in its three regions; without clearing them, a file naming
  // just "us" would still answer for "eu".
  m.map_.clear();
  for (const auto& [region, address] : doc.items()) {
    if (!address.is_string()) return fail("address of " + region + " is not a string");
    const auto a = address.get<std::string>();
    if (a != kLocalAddress && !a.starts_with("ws://")) return fail("address of " + region + " must be \"local\" or ws://host:port");
    m.map_[region] = a;
  }
  return m;
}

std::optional<std::string> RegionMap::address(std::string_view region) const {
  auto it = map_.find(region);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void RegionMap::set(std::string region, std::string address) { map_[std::move(region)] = std::move(address); }

void RegionMap::set_all(const std::string& address) {
  for (auto& [r, a] : map_) a = address;
}

// Replaces the "local" marker itself, so a second call changes nothing unless set or set_all has
// put the marker back.
void RegionMap::resolve_local(const std::string& address) {
  for (auto& [r, a] : map_)
    if (a == kLocalAddress) a = address;
}

}  // namespace plat::net

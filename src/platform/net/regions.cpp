/*
 * Turns relay addresses as typed or configured into one checked form, and keeps the table from
 * region name to address. JSON text goes through RegionMap::parse, which passes each address other
 * than "local" to relay_address and stores the result. "local" stays in the table as a marker
 * until resolve_local puts a real URL in its place, so that call has to come before an address is
 * handed to a transport. Failures come back as nullopt with an optional reason, not as exceptions.
 */
#include "platform/net/regions.h"

#include <nlohmann/json.hpp>

namespace plat::net {

std::optional<std::string> relay_address(std::string_view text, bool tls, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string_view rest = text;
  std::string scheme = "ws://";
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string_view given = rest.substr(0, sep);
    rest.remove_prefix(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (given == "http" || given == "https") {
      // The relay serves its page and its WebSockets on one port: the page's address names it.
      const std::string meant = std::string(given == "https" ? "wss://" : "ws://") + std::string(authority);
      return refuse("a relay's address is ws://HOST:PORT, not a page's " + std::string(given) + "://; did you mean " +
                    meant + "?");
    }
    if (given == "wss") {
      if (!tls) return refuse("this game's connection does not speak TLS (wss://): give the relay's ws://HOST:PORT");
      scheme = "wss://";
    } else if (given != "ws") {
      return refuse("unknown scheme " + std::string(given) + "://: expected ws://HOST:PORT");
    }
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // An IPv6 host is written in brackets; its port follows the closing one.
  const auto close = authority.rfind(']');
  // In "[::1]:7350" the bracket closes at 4 and the last colon is at 5, so a port follows; in
  // "[::1]" the last colon is at 2, inside the brackets, so there is none.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close))
    return refuse("no port: expected ws://HOST:PORT or HOST:PORT (for example 127.0.0.1:7350)");
  const std::string_view host = authority.substr(0, colon), port = authority.substr(colon + 1);
  if (host.empty()) return refuse("no host: expected ws://HOST:PORT or HOST:PORT");
  for (const char ch : host)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '@' || ch == '?' || ch == '#')
      return refuse("'" + std::string(host) + "' is not a host name or address");
  int number = 0;
  // At most five digits keeps the sum below at 99999 or less, so it can't overflow before the
  // range check.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits)
    for (const char ch : port) number = number * 10 + (ch - '0');
  if (!digits || number < 1 || number > 65535)
    return refuse("port '" + std::string(port) + "' is not a number from 1 to 65535");
  for (const char ch : path)
    if (static_cast<unsigned char>(ch) <= ' ') return refuse("the path holds a blank or a control character");
  return scheme + std::string(authority) + std::string(path);
}

RegionMap::RegionMap() {
  for (const char* r : {"eu", "us", "asie"}) map_[r] = std::string(kLocalAddress);
}

std::optional<RegionMap> RegionMap::parse(std::string_view json, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<RegionMap> {
    if (error) *error = "regions: " + std::move(why);
    return std::nullopt;
  };
  // The last argument turns parse exceptions off; bad text gives a discarded value instead.
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object() || doc.empty()) return fail("expected an object of region names to addresses");
  RegionMap m;
  // Drops the constructor's default regions, so only those named in the JSON exist.
  m.map_.clear();
  for (const auto& [region, address] : doc.items()) {
    if (!address.is_string()) return fail("address of " + region + " is not a string");
    const auto a = address.get<std::string>();
    // Tested first because relay_address would refuse "local" for having no port.
    if (a == kLocalAddress) {
      m.map_[region] = a;
      continue;
    }
    std::string why;
    const auto read = relay_address(a, false, &why);
    if (!read) return fail("address of " + region + " must be \"local\" or ws://host:port: " + why);
    m.map_[region] = *read;
  }
  return m;
}

std::optional<std::string> RegionMap::address(std::string_view region) const {
  auto it = map_.find(region);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// Stores the address unchecked, adding the region or replacing its entry.
void RegionMap::set(std::string region, std::string address) { map_[std::move(region)] = std::move(address); }

void RegionMap::set_all(const std::string& address) {
  for (auto& [r, a] : map_) a = address;
}

// Regions with an explicit address keep it.
void RegionMap::resolve_local(const std::string& address) {
  for (auto& [r, a] : map_)
    if (a == kLocalAddress) a = address;
}

}  // namespace plat::net

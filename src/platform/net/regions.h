// Which relay serves which region: a small settings file (assets/relay/regions.json),
// {"eu": "local", "us": "ws://relay-us.example:7350", ...}. "local" stands for the
// relay the game embeds on 127.0.0.1 (see EmbeddedRelay).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plat::net {

inline constexpr std::string_view kLocalAddress = "local";

// A relay's address as a player or a settings file gives it, in the form a transport opens:
// "ws://HOST:PORT[/PATH]" as it stands, "HOST:PORT" read as ws://HOST:PORT, and "wss://" too where
// `tls` (the browser's WebSocket speaks TLS; the native transport does not). Anything else (an
// http:// page address, no port, a port outside 1..65535) is refused with the reason, in words
// for the player, in *why:
//
//   relay_address("127.0.0.1:7350", false, &why)         -> "ws://127.0.0.1:7350"
//   relay_address("http://127.0.0.1:7350", false, &why)  -> nullopt, why names ws://127.0.0.1:7350
std::optional<std::string> relay_address(std::string_view text, bool tls, std::string* why);

class RegionMap {
 public:
  // "eu", "us" and "asie", all on the local relay.
  RegionMap();
  // Each address is "local" or what relay_address reads (without TLS), kept in its ws:// form.
  static std::optional<RegionMap> parse(std::string_view json, std::string* error);

  // The region's address, or nullopt for a region the map does not name.
  std::optional<std::string> address(std::string_view region) const;
  void set(std::string region, std::string address);
  // Every region to one address (a --server given on the command line).
  void set_all(const std::string& address);
  // Regions on "local" go to this address (the embedded relay's URL).
  void resolve_local(const std::string& address);
  const std::map<std::string, std::string, std::less<>>& entries() const { return map_; }

 private:
  std::map<std::string, std::string, std::less<>> map_;
};

}  // namespace plat::net

// What only the program can do for the game's connection: the client library object and its bridge
// to the world, the regions file, and (without --server) the relay embedded in this process on
// 127.0.0.1. The lobby drives the connection itself (connect, disconnect, join) through the
// platform network; before each connection attempt this session hosts the relay anew when the
// port is free (the game that hosted it has gone).
#pragma once
#include "platform/net/client.h"
#include "platform/net/embedded_relay.h"
#include "platform/network.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace game {

struct NetOptions {
  std::string server;                  // "ws://host:port" for every region; empty: the regions file, "local" = embedded
  std::uint16_t embedded_port = 7350;  // where the first game on a machine hosts its relay (0: a free port)
};

class NetSession : private plat::net::Listener {
 public:
  NetSession(plat::World& world, NetOptions opt);
  ~NetSession() override;

  // Reads the regions, starts the embedded relay when this game should host it, and makes the
  // network current; false with the reason. It does not connect: the lobby does.
  bool Start(std::string* error);
  // Hosts the embedded relay if the regions call for one, none runs here and the port is free.
  void HostIfFree();

  // Leaves the room (when in one) and closes the connection, as a player who quits does, so the
  // relay frees the seat at once; the scenes hear nothing of it. Call Service until Gone.
  void BeginLeave();
  void Service() { client_->service(); }
  // Nothing left to close: the relay has answered the close, or there was no connection.
  bool Gone() const;

  plat::net::Client& client() { return *client_; }
  plat::Network& network() { return *network_; }
  const NetOptions& options() const { return opt_; }

 private:
  // Words for a failed connection to `region` that only this session knows (empty: none): a port
  // that another program holds.
  std::string explain(const std::string& region, plat::net::Cause c) const;
  // The events no scene listens to: logged.
  void on_connection_failed(plat::net::Cause c) override;
  void on_disconnected(plat::net::Cause c) override;
  void on_join_failed(std::string_view room, std::string_view reason) override;

  NetOptions opt_;
  plat::World& world_;
  bool hosts_local_ = false;                          // some region maps to the embedded relay
  std::set<std::string, std::less<>> local_regions_;  // the regions that do
  std::string rules_;                                 // the relay's rules, for hosting it
  std::unique_ptr<plat::net::EmbeddedRelay> embedded_;
  std::unique_ptr<plat::net::Client> client_;
  std::unique_ptr<plat::Network> network_;
};

}  // namespace game

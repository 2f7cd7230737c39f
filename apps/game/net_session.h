// The game's connection to the relay: the client library, the bridge to the world, and (without
// --server) the relay embedded in this process on 127.0.0.1.
#pragma once
#include "platform/net/client.h"
#include "platform/net/embedded_relay.h"
#include "platform/network.h"

#include <cstdint>
#include <memory>
#include <string>

namespace game {

struct NetOptions {
  std::string server;  // "ws://host:port" for every region; empty: the regions file, "local" = embedded
  std::string region = "eu";
  static constexpr int kNoRoom = -1;
  int room = kNoRoom;  // 0..14 joins "<region> <room>" straight away; kNoRoom stays in the lobby
  std::string name;    // nickname
  std::string version; // application version (the catalogue's verNet)
  std::uint16_t embedded_port = 7350;  // where the first game on a machine hosts its relay (0: a free port)
  std::string match_scene = "room_game";  // loaded (synchronized) once the room is joined
};

class NetSession : private plat::net::Listener {
 public:

  NetSession(plat::World& world, NetOptions opt);
  ~NetSession() override;

  // Starts the embedded relay when needed and connects; false with the reason.
  bool Start(std::string* error);

  plat::net::Client& client() { return *client_; }
  plat::Network& network() { return *network_; }
  const NetOptions& options() const { return opt_; }
  // The room this session asks for, e.g. "eu 3" (empty when none).
  std::string room_wanted() const;

 private:
  void on_connected() override;
  void on_connection_failed(plat::net::Cause c) override;
  void on_disconnected(plat::net::Cause c) override;
  void on_joined_lobby() override;
  void on_joined_room() override;
  void on_join_failed(std::string_view room, std::string_view reason) override;
  void on_left_room() override;

  NetOptions opt_;
  plat::World& world_;
  bool joined_once_ = false;
  std::unique_ptr<plat::net::EmbeddedRelay> embedded_;
  std::unique_ptr<plat::net::Client> client_;
  std::unique_ptr<plat::Network> network_;
};

}  // namespace game

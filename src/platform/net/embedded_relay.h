// The relay inside the game's own process: started on 127.0.0.1 on its own
// thread when the game is given no --server, so that a single player (or a few
// on one machine) play without running build/bin/relay.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "relay/core/config.h"

namespace arena::relay {
class Server;
}

namespace plat::net {

class EmbeddedRelay {
 public:
  EmbeddedRelay();
  ~EmbeddedRelay();  // stops the relay
  EmbeddedRelay(const EmbeddedRelay&) = delete;
  EmbeddedRelay& operator=(const EmbeddedRelay&) = delete;

  // Starts the relay with the game's transfer rules (the text of assets/relay/rules.json)
  // on 127.0.0.1:`port` (0: any free port). False with the reason in *error.
  bool start(std::string_view rules_json, std::string* error, arena::relay::Config config = {}, uint16_t port = 0);
  void stop();
  bool running() const { return server_ != nullptr; }
  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:PORT", for RegionMap::resolve_local.
  std::string url() const;

 private:
  std::unique_ptr<arena::relay::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace plat::net

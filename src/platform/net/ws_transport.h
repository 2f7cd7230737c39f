// The native transport: a Boost.Beast WebSocket client on its own I/O thread.
// The game's thread only queues outgoing messages and polls arrived ones.
#pragma once
#include <memory>
#include <string_view>

#include "platform/net/transport.h"

namespace plat::net {

// Connects to "ws://host:port[/path]". A bad address or a failed connection
// shows up as a Closed event (never_opened) on the first polls.
std::unique_ptr<Transport> open_websocket(std::string_view url);

// open_websocket as a factory for Client.
TransportFactory websocket_transports();

}  // namespace plat::net

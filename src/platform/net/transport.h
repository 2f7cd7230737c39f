// A connection to a relay, as the client library sees it: whole messages in
// and out. Implementations: WsTransport (Beast WebSocket on its own I/O thread)
// and LocalTransport (an in-process relay core, stepped by tests).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::net {

struct TransportEvent {
  enum class Kind {
    Opened,   // the connection is up; messages may be sent
    Message,  // one whole message from the relay
    Closed,   // the connection is gone; nothing follows
  };
  Kind kind = Kind::Message;
  std::vector<uint8_t> bytes;  // Message
  uint16_t close_code = 0;     // Closed: WebSocket close code, 0 when the connection broke without one
  std::string close_reason;    // Closed
  bool never_opened = false;   // Closed: the connection was never established
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Queues one message; sent in order. Ignored once closed.
  virtual void send(std::vector<uint8_t> message) = 0;
  // Appends what arrived since the last poll, in order. Called on the game's thread.
  virtual void poll(std::vector<TransportEvent>& out) = 0;
  // Closes (normal closure); a Closed event follows.
  virtual void close() = 0;
  // Lets the connection go as a broken one would, without a close handshake where the transport
  // can avoid one (so the relay keeps the seat for a rejoin); a Closed event follows.
  virtual void abandon() { close(); }
};

// Opens a transport to an address ("ws://127.0.0.1:7350"); never null (a
// failed connection reports Closed with never_opened).
using TransportFactory = std::function<std::unique_ptr<Transport>(std::string_view address)>;

}  // namespace plat::net

// An in-process relay for multi-client tests: a relay core and transports to
// it, all on the caller's thread and stepped by the caller.
//
//   LocalRelay relay(rules);            // the relay's transfer rules (assets/relay/rules.json)
//   Client a(relay.transports(), regions), b(...);
//   relay.set_time(t); a.service(t); b.service(t); relay.pump();   // one step
//
// Client messages reach the core only in pump(), in the order they were sent,
// so a test decides exactly which operations race.
#pragma once
#include <deque>
#include <map>
#include <memory>

#include "platform/net/client.h"
#include "platform/net/transport.h"
#include "relay/core/core.h"

namespace plat::net {

class LocalRelay : private arena::relay::Sink {
 public:
  explicit LocalRelay(arena::relay::Rules rules, arena::relay::Config config = {});
  ~LocalRelay() override;

  // Transports to this relay (the address is ignored). The relay must outlive them.
  TransportFactory transports();

  void set_time(TimePoint now) { now_ = now; }
  TimePoint time() const { return now_; }
  // Hands every queued client message to the core, in sending order, then runs the core's tick.
  void pump();
  // Client messages waiting for pump().
  size_t queued() const { return inbound_.size(); }

  arena::relay::Core& core() { return core_; }

 private:
  class Link;
  friend class Link;

  void send(arena::relay::ConnId to, const arena::wire::SharedBytes& frame) override;
  void close(arena::relay::ConnId conn, uint16_t code, std::string_view reason) override;

  TimePoint now_{};
  arena::relay::Core core_;
  std::deque<std::pair<arena::relay::ConnId, std::vector<uint8_t>>> inbound_;
  std::map<arena::relay::ConnId, Link*> links_;
};

}  // namespace plat::net

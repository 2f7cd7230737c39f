/*
 * Joins clients to a relay core through two kinds of queue. What a link sends waits in one queue
 * shared by the links until pump() hands it to the core, while a frame from the core goes straight
 * into the receiving link's inbox and stays there until that client polls. Whichever side ends a
 * connection, detach() cuts the link from the relay and leaves a Closed event as the last one in
 * its inbox.
 */
#include "tests/support/local_relay.h"

namespace plat::net {

class LocalRelay::Link : public Transport {
 public:
  explicit Link(LocalRelay& relay) : relay_(&relay) {
    id_ = relay.core_.open(relay.now_);
    relay.links_[id_] = this;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Opened;
    inbox_.push_back(std::move(ev));
  }
  // Dropped without a close, as a socket that is let go of: the relay sees the connection break.
  ~Link() override {
    if (!relay_) return;
    // Kept in a local because detach() clears relay_. Detaching first also takes the link out of
    // links_, so whatever the core sends to this id while handling the loss finds no link.
    LocalRelay* r = relay_;
    detach(0, "");
    r->core_.lost(id_, r->now_);
  }

  void send(std::vector<uint8_t> message) override {
    if (relay_) relay_->inbound_.emplace_back(id_, std::move(message));
  }
  void poll(std::vector<TransportEvent>& out) override {
    for (auto& ev : inbox_) out.push_back(std::move(ev));
    inbox_.clear();
  }
  void abandon() override {
    if (!relay_) return;
    LocalRelay* r = relay_;
    detach(0, "");
    r->core_.lost(id_, r->now_);
  }
  void close() override {
    if (!relay_) return;
    LocalRelay* r = relay_;
    detach(1000, "");
    r->core_.closed(id_, r->now_);
  }

  void deliver(const arena::wire::SharedBytes& frame) {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Message;
    ev.bytes = arena::wire::frame_of(arena::wire::Side::Relay, *frame);
    inbox_.push_back(std::move(ev));
  }
  void detach(uint16_t code, std::string_view reason) {
    // A second end of the same connection does nothing, so a client reads one Closed event at
    // most.
    if (!relay_) return;
    relay_->links_.erase(id_);
    relay_ = nullptr;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Closed;
    ev.close_code = code;
    ev.close_reason = std::string(reason);
    inbox_.push_back(std::move(ev));
  }

 private:
  LocalRelay* relay_;
  arena::relay::ConnId id_ = 0;
  std::deque<TransportEvent> inbox_;
};

LocalRelay::LocalRelay(arena::relay::Rules rules, arena::relay::Config config)
    : core_(std::move(config), std::move(rules), *this) {}

LocalRelay::~LocalRelay() {
  // Links outliving the relay see it as closed.
  auto links = links_;
  // Walks a copy, since detach() erases from links_. It also clears relay_, so a link destroyed
  // later doesn't touch the relay.
  for (auto& [id, link] : links) link->detach(1001, "relay gone");
}

TransportFactory LocalRelay::transports() {
  return [this](std::string_view) -> std::unique_ptr<Transport> { return std::make_unique<Link>(*this); };
}

void LocalRelay::pump() {
  while (!inbound_.empty()) {
    // Taken off the queue before the core sees it, because receive() may call back into close(),
    // which erases from inbound_.
    auto [id, bytes] = std::move(inbound_.front());
    inbound_.pop_front();
    core_.receive(id, bytes, now_);
  }
  core_.tick(now_);
}

void LocalRelay::send(arena::relay::ConnId to, const arena::wire::SharedBytes& frame) {
  auto it = links_.find(to);
  if (it != links_.end()) it->second->deliver(frame);
}

void LocalRelay::close(arena::relay::ConnId conn, uint16_t code, std::string_view reason) {
  auto it = links_.find(conn);
  if (it != links_.end()) it->second->detach(code, reason);
  // Messages still queued from this connection go too, or pump() would hand the core input from a
  // connection it has closed.
  std::erase_if(inbound_, [&](const auto& m) { return m.first == conn; });
}

}  // namespace plat::net

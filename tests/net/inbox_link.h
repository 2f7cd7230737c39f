// A transport the test feeds by hand: what it puts in the inbox the client polls as if the relay
// had sent it; what the client sends is dropped, or kept in `sent` when the test asks. For relays
// played by tests and fuzzers.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "platform/net/transport.h"

namespace net_test {

struct Inbox {
  std::vector<plat::net::TransportEvent> events;
  bool keep_sent = false;
  std::vector<std::vector<uint8_t>> sent;  // the client's frames, when keep_sent
};

class InboxLink : public plat::net::Transport {
 public:
  explicit InboxLink(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
  void send(std::vector<uint8_t> frame) override {
    if (inbox_->keep_sent) inbox_->sent.push_back(std::move(frame));
  }
  void poll(std::vector<plat::net::TransportEvent>& out) override {
    for (auto& e : inbox_->events) out.push_back(std::move(e));
    inbox_->events.clear();
  }
  void close() override {}

 private:
  std::shared_ptr<Inbox> inbox_;
};

}  // namespace net_test

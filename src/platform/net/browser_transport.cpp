/*
 * Carries binary messages over one emscripten WebSocket and turns its callbacks into events that
 * wait for poll. The constructor either registers the callbacks or queues a Closed event itself,
 * so a failed open reaches the caller the same way as a later close. Once closed_ is set, send
 * drops messages and no further Closed event is queued.
 */
#include "platform/net/browser_transport.h"

#include <emscripten/websocket.h>

#include <string>
#include <utility>

namespace plat::net {
namespace {

class BrowserTransport final : public Transport {
 public:
  explicit BrowserTransport(std::string_view url) {
    // The copy supplies the terminating zero that attr.url needs and outlives the call that reads
    // it.
    const std::string u(url);
    // The browser throws for an address that is not a WebSocket one: refuse it here instead.
    if (u.rfind("ws://", 0) != 0 && u.rfind("wss://", 0) != 0) {
      fail("not a ws:// or wss:// address: " + u);
      return;
    }
    EmscriptenWebSocketCreateAttributes attr;
    emscripten_websocket_init_create_attributes(&attr);
    attr.url = u.c_str();
    attr.protocols = nullptr;
    attr.createOnMainThread = EM_TRUE;
    const EMSCRIPTEN_WEBSOCKET_T ws = emscripten_websocket_new(&attr);
    // Failure leaves ws_ at 0, which close and the destructor take to mean there is no socket.
    if (ws <= 0) {
      fail("the browser refused to open " + u);
      return;
    }
    ws_ = ws;
    // The callbacks keep this raw pointer, so the object must stay at its address until the
    // destructor deletes the socket.
    emscripten_websocket_set_onopen_callback(ws_, this, &BrowserTransport::on_open);
    emscripten_websocket_set_onmessage_callback(ws_, this, &BrowserTransport::on_message);
    emscripten_websocket_set_onclose_callback(ws_, this, &BrowserTransport::on_close);
  }

  ~BrowserTransport() override {
    if (ws_ > 0) {
      if (!closed_) emscripten_websocket_close(ws_, 1000, "");
      emscripten_websocket_delete(ws_);  // also drops the callbacks to this object
    }
  }

  void send(std::vector<uint8_t> message) override {
    if (closed_) return;
    if (!open_) {
      pending_.push_back(std::move(message));
      return;
    }  // sent in order once open
    emscripten_websocket_send_binary(ws_, message.data(), static_cast<uint32_t>(message.size()));
  }

  void poll(std::vector<TransportEvent>& out) override {
    // Appends to out without clearing it; events already there stay in front.
    for (auto& e : events_) out.push_back(std::move(e));
    events_.clear();
  }

  void close() override {
    if (closed_ || ws_ <= 0) return;
    // closed_ stays false here: the Closed event is queued when the browser calls on_close.
    closing_ = true;
    emscripten_websocket_close(ws_, 1000, "");
  }

 private:
  void fail(std::string reason) {
    closed_ = true;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Closed;
    e.never_opened = true;
    e.close_reason = std::move(reason);
    events_.push_back(std::move(e));
  }

  static EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent*, void* self) {
    auto* t = static_cast<BrowserTransport*>(self);
    // An open that arrives after close is ignored: pending messages stay unsent and on_close
    // reports never_opened.
    if (t->closing_) return EM_TRUE;
    t->open_ = true;
    t->events_.push_back({TransportEvent::Kind::Opened, {}, 0, {}, false});
    for (auto& m : t->pending_) emscripten_websocket_send_binary(t->ws_, m.data(), static_cast<uint32_t>(m.size()));
    t->pending_.clear();
    return EM_TRUE;
  }

  static EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* m, void* self) {
    auto* t = static_cast<BrowserTransport*>(self);
    if (m->isText || t->closed_) return EM_TRUE;  // the relay speaks binary frames only
    TransportEvent e;
    e.kind = TransportEvent::Kind::Message;
    // The browser's buffer is valid only during the callback, so the bytes are copied.
    e.bytes.assign(m->data, m->data + m->numBytes);
    t->events_.push_back(std::move(e));
    return EM_TRUE;
  }

  static EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent* c, void* self) {
    auto* t = static_cast<BrowserTransport*>(self);
    if (t->closed_) return EM_TRUE;
    t->closed_ = true;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Closed;
    // 1006: the browser's word for "broke without a close frame".
    e.close_code = c->code == 1006 ? 0 : c->code;
    e.close_reason = c->reason;
    // Code 1006 before the open gives close_code 0 with never_opened true, which Client reports as
    // ConnectFailed; the same code in a joined room gives 0 with false, which it takes as
    // ConnectionLost.
    e.never_opened = !t->open_;
    t->events_.push_back(std::move(e));
    return EM_TRUE;
  }

  EMSCRIPTEN_WEBSOCKET_T ws_ = 0;
  bool open_ = false, closing_ = false, closed_ = false;
  std::vector<std::vector<uint8_t>> pending_;
  std::vector<TransportEvent> events_;
};

}  // namespace

std::unique_ptr<Transport> open_websocket(std::string_view url) { return std::make_unique<BrowserTransport>(url); }

TransportFactory websocket_transports() {
  return [](std::string_view address) { return open_websocket(address); };
}

}  // namespace plat::net

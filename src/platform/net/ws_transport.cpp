/*
 * Runs a WebSocket client connection whose socket work all happens on one I/O thread. Calls from
 * the owner are posted to that thread, which resolves, connects and shakes hands, then keeps one
 * read pending and at most one write running. What happens comes back as events in a mutex-guarded
 * inbox that poll empties. The connection flags and the outbox need no lock because, once the
 * thread runs, only its handlers touch them.
 */
#include "platform/net/ws_transport.h"

// Boost 1.74's Asio uses std::exchange without including <utility>; with g++ 12 under C++20 nothing
// else brings it in, so it comes before any Asio header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace plat::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

struct Url {
  std::string host, port, path;
};

std::optional<Url> parse_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  Url u;
  u.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == authority.size()) return std::nullopt;
  u.host = std::string(authority.substr(0, colon));
  u.port = std::string(authority.substr(colon + 1));
  if (u.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return u;
}

class WsTransport : public Transport {
 public:
  explicit WsTransport(std::string_view url) : work_(asio::make_work_guard(io_)) {
    // On a bad address no thread is started, so the Closed event can go into the inbox without the
    // lock, and the destructor finds nothing to join.
    auto parsed = parse_url(url);
    if (!parsed) {
      TransportEvent ev;
      ev.kind = TransportEvent::Kind::Closed;
      ev.never_opened = true;
      ev.close_reason = "bad address";
      inbox_.push_back(std::move(ev));
      work_.reset();
      return;
    }
    url_ = std::move(*parsed);
    // The work guard, made before the thread, keeps run() from returning while no operation is
    // pending.
    thread_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { start(); });
  }

  ~WsTransport() override {
    // Whatever is in flight (a close handshake's timer included) is abandoned.
    asio::post(io_, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      resolver_.cancel();
      io_.stop();
    });
    // The join must come before the members are destroyed, since the handlers use them through
    // `this`.
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void send(std::vector<uint8_t> message) override {
    asio::post(io_, [this, m = std::move(message)]() mutable {
      // Messages sent before the handshake completes wait in the outbox; those arriving after a
      // close has begun are dropped.
      if (finished_ || closing_) return;
      outbox_.push_back(std::move(m));
      if (open_ && !writing_) write_next();
    });
  }

  // Appends to `out` without clearing it, in the order the events were pushed.
  void poll(std::vector<TransportEvent>& out) override {
    std::lock_guard lock(mutex_);
    for (auto& ev : inbox_) out.push_back(std::move(ev));
    inbox_.clear();
  }

  void abandon() override {
    // The socket alone: the pending operations end and report, so nothing is left in flight
    // when the transport is destroyed.
    asio::post(io_, [this] {
      if (finished_) return;
      closing_ = true;
      beast::error_code ignored;
      resolver_.cancel();
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
  }

  void close() override {
    asio::post(io_, [this] {
      if (finished_ || closing_) return;
      closing_ = true;
      // Before the handshake is done there is no WebSocket session to close politely, so the
      // pending step is cut short and its handler reports through finish.
      if (!open_) {
        beast::error_code ignored;
        resolver_.cancel();
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return;
      }
      // With a write running, its completion handler starts the close instead, so that message is
      // finished first.
      if (!writing_) close_now();
    });
  }

 private:
  void push(TransportEvent ev) {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(ev));
  }

  void start() {
    resolver_.async_resolve(url_.host, url_.port, [this](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return finish(ec);
      // This limit covers the TCP connect alone. It is lifted afterwards, because the WebSocket
      // stream applies its own timeouts from then on: ten seconds for a handshake, none for an
      // idle connection.
      beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
      beast::get_lowest_layer(ws_).async_connect(results, [this](beast::error_code e, const tcp::endpoint&) {
        if (e) return finish(e);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(
            websocket::stream_base::timeout{std::chrono::seconds(10), websocket::stream_base::none(), false});
        // Relay frames carry a whole room's snapshot for a joiner: allow plenty.
        ws_.read_message_max(64u << 20);
        ws_.binary(true);
        ws_.async_handshake(url_.host + ":" + url_.port, url_.path, [this](beast::error_code he) {
          if (he) return finish(he);
          open_ = true;
          TransportEvent ev;
          ev.kind = TransportEvent::Kind::Opened;
          push(std::move(ev));
          if (closing_) return close_now();
          read();
          if (!outbox_.empty()) write_next();
        });
      });
    });
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) return finish(ec);
      TransportEvent ev;
      ev.kind = TransportEvent::Kind::Message;
      // A flat_buffer holds the message in one contiguous block, so a single pointer and size
      // cover it. Without the consume below, the next message would be appended to this one.
      const auto data = buffer_.cdata();
      const auto* p = static_cast<const uint8_t*>(data.data());
      ev.bytes.assign(p, p + data.size());
      buffer_.consume(buffer_.size());
      push(std::move(ev));
      read();
    });
  }

  void write_next() {
    writing_ = true;
    // Asio does not copy the bytes, so the message stays at the front of the outbox until the
    // handler pops it. Beast allows one write at a time, which `writing_` enforces.
    ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, size_t) {
      writing_ = false;
      outbox_.pop_front();
      if (ec) return;  // the read side reports the end
      if (closing_) return close_now();
      if (!outbox_.empty()) write_next();
    });
  }

  void close_now() {
    if (close_started_) return;
    close_started_ = true;
    ws_.async_close(websocket::close_code::normal, [this](beast::error_code ec) {
      if (ec) finish(ec);
      // Otherwise the pending read ends with `closed` and reports.
    });
  }

  // Several operations can fail for the same ending; `finished_` lets only the first of them push
  // a Closed event.
  void finish(beast::error_code) {
    if (finished_) return;
    finished_ = true;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Closed;
    ev.never_opened = !open_;
    if (open_) {
      const auto& r = ws_.reason();
      ev.close_code = r.code;
      ev.close_reason = std::string(r.reason.data(), r.reason.size());
    }
    push(std::move(ev));
    outbox_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // The work guard stays until the destructor, which alone resets it.
  }

  // The order matters: the resolver and the stream are built on `io_` and must be destroyed before
  // it, which reverse declaration order gives.
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::resolver resolver_{io_};
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  Url url_;
  std::thread thread_;

  // I/O thread only.
  std::deque<std::vector<uint8_t>> outbox_;
  bool open_ = false, writing_ = false, closing_ = false, close_started_ = false, finished_ = false;

  // Guards `inbox_`, the one container that both threads use while the connection runs.
  std::mutex mutex_;
  std::deque<TransportEvent> inbox_;
};

}  // namespace

std::unique_ptr<Transport> open_websocket(std::string_view url) { return std::make_unique<WsTransport>(url); }

TransportFactory websocket_transports() {
  return [](std::string_view address) { return open_websocket(address); };
}

}  // namespace plat::net

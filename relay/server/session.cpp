#include "relay/server/session.h"

namespace arena::relay {

namespace cc = wire::close_code;

namespace {

websocket::close_reason make_reason(uint16_t code, std::string_view text) {
  websocket::close_reason r(code);
  const auto cut = text.substr(0, r.reason.max_size());
  r.reason.assign(cut.data(), cut.size());
  return r;
}

}  // namespace

Session::Session(Worker& worker, tcp::socket socket, std::string address)
    : worker_(worker),
      server_(worker.server),
      stream_(std::move(socket)),
      address_(std::move(address)),
      close_deadline_(worker.io) {
  ++server_.live_sessions;
  ++worker_.sockets;
}

Session::~Session() {
  {
    const std::lock_guard<std::mutex> lock(server_.address_mutex);
    if (auto it = server_.sockets_by_address.find(address_);
        it != server_.sockets_by_address.end() && --it->second == 0)
      server_.sockets_by_address.erase(it);
  }
  --worker_.sockets;
  --server_.live_sessions;
}

void Session::start() {
  stream_.expires_after(server_.config.limits.handshake_timeout);
  parser_.emplace();
  parser_->header_limit(8 * 1024);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
}

void Session::queue(wire::SharedBytes frame, bool urgent) {
  if (closing_) return;
  if (queued_bytes_ + frame->size() > server_.config.limits.send_queue_bytes) {
    bump(worker_.slow_disconnects);
    server_.log->warn("event=slow_client conn={} queued_bytes={}", id_, queued_bytes_);
    begin_close(cc::kSlowClient, "send queue full", false);
    // Not from inside the core's call: the core may be walking its room.
    asio::post(worker_.io, [self = shared_from_this()] { self->worker_.forget(self->id_); });
    return;
  }
  queued_bytes_ += frame->size();
  pending_.push_back(std::move(frame));
  if (writing_) return;  // the write's completion goes on with what queued up
  // A burst that fills a good part of the queue does not wait for the batch:
  // the wait would only bring the queue closer to its bound.
  if (queued_bytes_ >= server_.batch_bytes) urgent = true;
  if (urgent && !urgent_due_) {
    urgent_due_ = true;
    worker_.flush_later(shared_from_this());
  } else if (!urgent && !flush_due_) {
    flush_due_ = true;
    worker_.batch_later(shared_from_this());
  }
}

void Session::flush() {
  flush_due_ = urgent_due_ = false;
  if (!writing_ && !pending_.empty() && !close_started_) write_next();
}

void Session::begin_close(uint16_t code, std::string_view reason, bool flush) {
  if (closing_) return;
  closing_ = true;
  close_reason_ = make_reason(code, reason);
  if (!flush) pending_.clear();
  // A peer that stops reading leaves the last write pending for ever, and the
  // close behind it never starts: past the deadline the socket is closed outright.
  close_deadline_.expires_after(server_.config.limits.handshake_timeout);
  close_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;  // closed in time
    beast::error_code ignored;
    if (self->ws_) beast::get_lowest_layer(*self->ws_).close(ignored);
  });
  if (writing_) return;  // the write's completion goes on with the rest
  if (!pending_.empty())
    write_next();
  else
    do_close();
}

void Session::opened(ConnId id) {
  if (id == 0) return going_away();
  id_ = id;
  in_core_ = true;
  worker_.sessions[id_] = shared_from_this();
  read();
}

void Session::on_request(beast::error_code ec) {
  if (ec) return;
  if (websocket::is_upgrade(parser_->get())) {
    // After the handshake request the timeouts are the core's; a plain socket costs less per operation.
    beast::get_lowest_layer(stream_).expires_never();
    ws_.emplace(stream_.release_socket());
    ws_->set_option(websocket::stream_base::timeout{server_.config.limits.handshake_timeout,
                                                    websocket::stream_base::none(), false});
    ws_->read_message_max(server_.config.limits.max_message_bytes);
    ws_->binary(true);
    ws_->auto_fragment(false);
    ws_->async_accept(parser_->get(), [self = shared_from_this()](beast::error_code e) { self->on_accept(e); });
    return;
  }
  serve_http();
}

void Session::serve_http() {
  if (!server_.admit_http(address_)) return refuse_http();
  const auto& req = parser_->get();
  const auto target = req.target();
  if (target != "/healthz" && target != "/metrics") {
    // Everything else is a file of the web folder (404 without one).
    server_.files->serve(req, stream_, address_, [self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return;
  }
  if (req.method() == http::verb::get && target == "/healthz") return reply(http::status::ok, "text/plain", "ok\n");
  if (req.method() != http::verb::get) return reply(http::status::not_found, "text/plain", "not found\n");
  if (!server_.threaded) return reply(http::status::ok, "text/plain; version=0.0.4", server_.metrics());
  // The core's counters are read on the core's thread; the answer comes back here to be written.
  asio::post(server_.io, [self = shared_from_this()] {
    auto text = self->server_.metrics();
    asio::post(self->worker_.io, [self, text = std::move(text)]() mutable {
      self->reply(http::status::ok, "text/plain; version=0.0.4", std::move(text));
    });
  });
}

void Session::refuse_http() {
  close_deadline_.expires_after(kRefusalHold);
  close_deadline_.async_wait([self = shared_from_this()](beast::error_code) {
    static constexpr std::string_view k429 =
        "HTTP/1.1 429 Too Many Requests\r\nServer: arena-relay\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    auto& sock = self->stream_.socket();
    beast::error_code ec;
    sock.non_blocking(true, ec);
    if (!ec) sock.write_some(asio::buffer(k429.data(), k429.size()), ec);
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  });
}

void Session::reply(http::status status, const char* type, std::string body) {
  auto res = std::make_shared<http::response<http::string_body>>();
  res->version(parser_->get().version());
  res->keep_alive(false);
  res->set(http::field::server, "arena-relay");
  res->result(status);
  res->set(http::field::content_type, type);
  res->body() = std::move(body);
  res->prepare_payload();
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
    beast::error_code ignored;
    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  });
}

void Session::on_accept(beast::error_code ec) {
  if (ec) return;
  // From here the closing handshake is timed by close_deadline_ alone. Beast's own handshake
  // timer would time it too, and when it fires first a read waiting behind the close is resumed
  // with a timeout that Beast 1.74 does not expect (an assertion in debug builds); the threaded
  // relay always has such a read outstanding.
  ws_->set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  if (server_.stopping) return going_away();
  beast::error_code ignored;
  ws_->next_layer().set_option(tcp::no_delay(true), ignored);
  if (server_.threaded) {
    const std::string_view key = address_;
    worker_.to_core({CoreEvent::Kind::Open, 0, 0, 0, shared_from_this()},
                    {reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    return;
  }
  ++server_.accepted;
  opened(server_.core.open(Clock::now(), address_));
}

void Session::going_away() {
  closing_ = true;
  close_reason_ = make_reason(cc::kGoingAway, "relay shutting down");
  do_close();
}

void Session::read() {
  ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
}

void Session::on_read(beast::error_code ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      // Beast has already closed the connection with 1009.
      bump(worker_.too_big);
      server_.refused(id_, wire::Refusal::MessageTooLarge, "message over the size limit");
    }
    // A peer that closes says goodbye, and one the relay closed for its message was sent away;
    // one whose socket failed or went silent may come back.
    if (in_core_) worker_.forget(id_, ec != websocket::error::closed && ec != websocket::error::message_too_big);
    return;
  }
  const auto data = buffer_.cdata();
  const std::span<const uint8_t> message{static_cast<const uint8_t*>(data.data()), data.size()};
  if (server_.threaded) {
    worker_.to_core({CoreEvent::Kind::Message, id_, 0, 0, nullptr}, message);
  } else {
    ++worker_.dispatching;
    server_.dispatch_conn = id_;
    server_.core.receive(id_, message, Clock::now());
    server_.dispatch_conn = 0;
    --worker_.dispatching;
    worker_.flush_dirty();
  }
  buffer_.consume(buffer_.size());
  // Once the close has begun, its handshake reads the peer's answer itself; a read
  // started now would wait behind it and, if the teardown times out, be resumed
  // with an error Beast does not expect (an assertion in debug builds).
  if (closing_) return;
  read();
}

void Session::write_next() {
  writing_ = true;
  size_t bytes = 0;
  // Chunks that queued up while the last write was in flight go out as one message.
  while (!pending_.empty() &&
         (in_flight_.empty() || (bytes + pending_.front()->size() <= 256 * 1024 && in_flight_.size() < 1024))) {
    bytes += pending_.front()->size();
    in_flight_.push_back(std::move(pending_.front()));
    pending_.pop_front();
  }
  // One frame: the header, then the chunks of events in the order the core made them.
  static const auto kHeader = wire::frame_header(wire::Side::Relay);
  buffers_.clear();
  buffers_.emplace_back(kHeader.data(), kHeader.size());
  for (const auto& f : in_flight_) buffers_.emplace_back(f->data(), f->size());
  bump(worker_.messages_out);
  ws_->async_write(buffers_, [self = shared_from_this(), bytes](beast::error_code ec, size_t) {
    self->writing_ = false;
    self->queued_bytes_ -= std::min(self->queued_bytes_, bytes);
    self->in_flight_.clear();
    if (ec) {
      self->close_deadline_.cancel();  // the connection is gone: nothing left to wait for
      return;
    }
    if (!self->pending_.empty())
      self->write_next();
    else if (self->closing_)
      self->do_close();
  });
}

void Session::do_close() {
  if (close_started_ || !ws_) return;
  close_started_ = true;
  ws_->async_close(close_reason_, [self = shared_from_this()](beast::error_code) { self->close_deadline_.cancel(); });
}

}  // namespace arena::relay

#include "relay/server/server.h"

#include "relay/server/beast.h"  // first: see the note there

#include <atomic>
#include <csignal>
#include <deque>
#include <sstream>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "relay/core/core.h"
#include "relay/server/accept_backoff.h"
#include "relay/server/static_files.h"

namespace arena::relay {

using namespace arena::net_io;
namespace cc = wire::close_code;

namespace {

// Log text for bytes that came from a client: printable ASCII only, bounded.
std::string printable(std::string_view s) {
  std::string out;
  for (char ch : s.substr(0, 64)) out.push_back(ch >= 0x20 && ch < 0x7f && ch != '"' ? ch : '?');
  if (s.size() > 64) out += "...";
  return out;
}

// The key a peer's connections and rooms are counted under: its IPv4 address,
// or the /64 of an IPv6 address (one host may own all of a /64).
std::string address_key(const asio::ip::address& a) {
  if (!a.is_v6()) return a.to_string();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

websocket::close_reason make_reason(uint16_t code, std::string_view text) {
  websocket::close_reason r(code);
  const auto cut = text.substr(0, r.reason.max_size());
  r.reason.assign(cut.data(), cut.size());
  return r;
}

// At most `per_second` log lines a second; the rest are counted and reported with the next line.
class LogThrottle {
 public:
  explicit LogThrottle(int per_second) : per_second_(per_second) {}
  // True when this line may be written; `*suppressed` is how many were dropped before it.
  bool allow(TimePoint now, uint64_t* suppressed) {
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      used_ = 0;
    }
    if (used_ >= per_second_) {
      ++dropped_;
      return false;
    }
    ++used_;
    *suppressed = dropped_;
    dropped_ = 0;
    return true;
  }

 private:
  int per_second_;
  int used_ = 0;
  uint64_t dropped_ = 0;
  TimePoint window_{};
};

}  // namespace

class Session;

class ServerImpl : public Sink {
 public:
  // Declared before the io_context so that sessions torn down with it can still count themselves out.
  std::atomic<size_t> live_sessions{0};
  std::unordered_map<std::string, size_t> sockets_by_address;  // open sessions per address key
  uint64_t messages_out = 0;  // WebSocket messages written (each may hold several frames)
  uint64_t slow_disconnects = 0;
  uint64_t too_big = 0;
  uint64_t accepted = 0;
  uint64_t too_many_connections = 0;  // sockets closed at accept: their address was at its limit
  uint64_t accept_failures = 0;
  AcceptBackoff accept_backoff;
  LogThrottle log_throttle{50};

  std::shared_ptr<spdlog::logger> log;
  Config config;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_timer{io};  // the accept loop's pause while descriptors are short
  asio::steady_timer ticker{io};
  asio::steady_timer stop_timer{io};
  asio::signal_set signals{io};
  Core core;
  web::StaticFiles files{"", log, config.limits.handshake_timeout};  // the web build beside the WebSockets (see Server::listen)
  std::unordered_map<ConnId, std::shared_ptr<Session>> sessions;  // connections the core knows
  bool stopping = false;
  TimePoint stop_deadline{};

  ServerImpl(Config c, Rules rules, std::shared_ptr<spdlog::logger> l)
      : log(l ? std::move(l) : spdlog::default_logger()), config(c), core(std::move(c), std::move(rules), *this) {}

  void accept();
  void accept_failed(const beast::error_code& ec);
  // Starts a session for an accepted socket, or closes it when its address is at its limit.
  void admit(tcp::socket socket);
  void tick();
  // A session with frames to write. Inside a dispatch (a message read, a tick)
  // its write starts as the dispatch ends, so that all the frames the dispatch
  // produced for it leave as one message without waiting for another handler;
  // elsewhere once the handlers that are ready now have run.
  void flush_later(std::shared_ptr<Session> s);
  void flush_dirty();
  std::vector<std::shared_ptr<Session>> dirty, flushing;
  bool flush_posted = false;
  int dispatching = 0;  // depth of dispatches under way
  ConnId dispatch_conn = 0;  // whose message is being handled (0: none)
  // Frames for connections other than the sender wait up to this long, so that
  // one write carries what several senders produced for a connection and one
  // wake of the relay's thread serves many connections.
  Millis batch_interval{2};
  size_t batch_bytes = std::min<size_t>(config.limits.send_queue_bytes / 8, 16 * 1024);
  void batch_later(std::shared_ptr<Session> s);
  std::vector<std::shared_ptr<Session>> batch, batch_flushing;
  bool batch_armed = false;
  asio::steady_timer batch_timer{io};
  // Rooms' stream updates wait this long, so that one event carries many of them to a room.
  Millis stream_interval{5};
  bool stream_armed = false;
  asio::steady_timer stream_timer{io};
  void streams_later();
  void begin_stop(const std::string& reason);
  void check_stopped();
  void forget(ConnId id);

  // Sink
  void send(ConnId to, const wire::SharedBytes& frame) override;
  void close(ConnId conn, uint16_t code, std::string_view reason) override;
  void refused(ConnId conn, wire::Refusal why, std::string_view detail) override {
    uint64_t suppressed = 0;
    if (!log_throttle.allow(Clock::now(), &suppressed)) return;
    log->warn("event=refused conn={} reason={} detail=\"{}\" suppressed={}", conn, wire::refusal_name(why),
                 printable(detail), suppressed);
  }

  std::string metrics() const;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerImpl& server, tcp::socket socket, std::string address)
      : server_(server), stream_(std::move(socket)), address_(std::move(address)), close_deadline_(server.io) {
    ++server_.live_sessions;
    ++server_.sockets_by_address[address_];
  }
  ~Session() {
    --server_.live_sessions;
    if (auto it = server_.sockets_by_address.find(address_); it != server_.sockets_by_address.end() && --it->second == 0)
      server_.sockets_by_address.erase(it);
  }

  void start() {
    stream_.expires_after(server_.config.limits.handshake_timeout);
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->on_request(ec);
    });
  }

  // Queues one frame; a connection whose queue is over its bound is dropped,
  // since waiting for it would hold back nothing but memory. An urgent frame
  // (the answer to the message being handled) leaves as that message's handling
  // ends; the others within one batch interval, together with whatever else
  // reaches the connection meanwhile.
  void queue(const wire::SharedBytes& frame, bool urgent) {
    if (closing_) return;
    if (queued_bytes_ + frame->size() > server_.config.limits.send_queue_bytes) {
      ++server_.slow_disconnects;
      server_.log->warn("event=slow_client conn={} queued_bytes={}", id_, queued_bytes_);
      begin_close(cc::kSlowClient, "send queue full", false);
      // Not from inside the core's call: the core may be walking its room.
      asio::post(server_.io, [self = shared_from_this()] { self->server_.forget(self->id_); });
      return;
    }
    queued_bytes_ += frame->size();
    pending_.push_back(frame);
    if (writing_) return;  // the write's completion goes on with what queued up
    // A burst that fills a good part of the queue does not wait for the batch:
    // the wait would only bring the queue closer to its bound.
    if (queued_bytes_ >= server_.batch_bytes) urgent = true;
    if (urgent && !urgent_due_) {
      urgent_due_ = true;
      server_.flush_later(shared_from_this());
    } else if (!urgent && !flush_due_) {
      flush_due_ = true;
      server_.batch_later(shared_from_this());
    }
  }

  // Starts writing what queued up (called once the handlers that were ready have run).
  void flush() {
    flush_due_ = urgent_due_ = false;
    if (!writing_ && !pending_.empty() && !close_started_) write_next();
  }

  // Closes with this code and reason once the queued frames are written (or dropped when !flush).
  void begin_close(uint16_t code, std::string_view reason, bool flush) {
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

  ConnId id() const { return id_; }

 private:
  void on_request(beast::error_code ec) {
    if (ec) return;
    if (websocket::is_upgrade(parser_->get())) {
      // After the handshake request the timeouts are the core's; a plain socket costs less per operation.
      beast::get_lowest_layer(stream_).expires_never();
      ws_.emplace(stream_.release_socket());
      ws_->set_option(websocket::stream_base::timeout{server_.config.limits.handshake_timeout, websocket::stream_base::none(), false});
      ws_->read_message_max(server_.config.limits.max_message_bytes);
      ws_->binary(true);
      ws_->auto_fragment(false);
      ws_->async_accept(parser_->get(), [self = shared_from_this()](beast::error_code e) { self->on_accept(e); });
      return;
    }
    serve_http();
  }

  void serve_http() {
    const auto& req = parser_->get();
    const auto target = req.target();
    if (target != "/healthz" && target != "/metrics") {
      // Everything else is a file of the web folder (404 without one).
      server_.files.serve(req, stream_, address_, [self = shared_from_this()] {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req.version());
    res->keep_alive(false);
    res->set(http::field::server, "arena-relay");
    if (req.method() == http::verb::get && target == "/healthz") {
      res->result(http::status::ok);
      res->set(http::field::content_type, "text/plain");
      res->body() = "ok\n";
    } else if (req.method() == http::verb::get && target == "/metrics") {
      res->result(http::status::ok);
      res->set(http::field::content_type, "text/plain; version=0.0.4");
      res->body() = server_.metrics();
    } else {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain");
      res->body() = "not found\n";
    }
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  void on_accept(beast::error_code ec) {
    if (ec) return;
    if (server_.stopping) {
      closing_ = true;
      close_reason_ = make_reason(cc::kGoingAway, "relay shutting down");
      do_close();
      return;
    }
    beast::error_code ignored;
    ws_->next_layer().set_option(tcp::no_delay(true), ignored);
    id_ = server_.core.open(Clock::now(), address_);
    in_core_ = true;
    ++server_.accepted;
    server_.sessions[id_] = shared_from_this();
    read();
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        // Beast has already closed the connection with 1009.
        ++server_.too_big;
        server_.refused(id_, wire::Refusal::MessageTooLarge, "message over the size limit");
      }
      if (in_core_) server_.forget(id_);
      return;
    }
    const auto data = buffer_.cdata();
    ++server_.dispatching;
    server_.dispatch_conn = id_;
    server_.core.receive(id_, {static_cast<const uint8_t*>(data.data()), data.size()}, Clock::now());
    server_.dispatch_conn = 0;
    --server_.dispatching;
    server_.flush_dirty();
    server_.streams_later();
    buffer_.consume(buffer_.size());
    // Once the close has begun, its handshake reads the peer's answer itself; a read
    // started now would wait behind it and, if the teardown times out, be resumed
    // with an error Beast does not expect (an assertion in debug builds).
    if (closing_) return;
    read();
  }

  void write_next() {
    writing_ = true;
    size_t bytes = 0;
    // Frames that queued up while the last write was in flight go out as one message.
    while (!pending_.empty() && (in_flight_.empty() || (bytes + pending_.front()->size() <= 256 * 1024 && in_flight_.size() < 1024))) {
      bytes += pending_.front()->size();
      in_flight_.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    buffers_.clear();
    for (const auto& f : in_flight_) buffers_.emplace_back(f->data(), f->size());
    ++server_.messages_out;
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

  void do_close() {
    if (close_started_ || !ws_) return;
    close_started_ = true;
    ws_->async_close(close_reason_, [self = shared_from_this()](beast::error_code) { self->close_deadline_.cancel(); });
  }

  friend class ServerImpl;
  ServerImpl& server_;
  beast::tcp_stream stream_;
  std::string address_;  // address_key() of the peer
  std::optional<websocket::stream<tcp::socket>> ws_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  beast::flat_buffer buffer_;
  ConnId id_ = 0;
  bool in_core_ = false;
  std::deque<wire::SharedBytes> pending_;
  std::vector<wire::SharedBytes> in_flight_;
  std::vector<asio::const_buffer> buffers_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool flush_due_ = false;   // in the batch
  bool urgent_due_ = false;  // in the list flushed as the dispatch ends
  bool closing_ = false;
  bool close_started_ = false;
  websocket::close_reason close_reason_;
  asio::steady_timer close_deadline_;  // from begin_close: writes and close handshake together
};

void ServerImpl::send(ConnId to, const wire::SharedBytes& frame) {
  auto it = sessions.find(to);
  if (it != sessions.end()) it->second->queue(frame, to == dispatch_conn);
}

void ServerImpl::close(ConnId conn, uint16_t code, std::string_view reason) {
  auto it = sessions.find(conn);
  if (it == sessions.end()) return;
  log->info("event=close conn={} code={} reason=\"{}\"", conn, code, reason);
  auto session = it->second;
  session->in_core_ = false;  // the core has already forgotten it
  sessions.erase(it);
  session->begin_close(code, reason, true);
}

void ServerImpl::flush_later(std::shared_ptr<Session> s) {
  dirty.push_back(std::move(s));
  if (dispatching > 0 || flush_posted) return;
  flush_posted = true;
  asio::post(io, [this] {
    flush_posted = false;
    flush_dirty();
  });
}

void ServerImpl::flush_dirty() {
  // Swapped with a kept vector, so that neither list allocates once it has grown.
  flushing.swap(dirty);
  for (auto& session : flushing) session->flush();
  flushing.clear();
}

void ServerImpl::batch_later(std::shared_ptr<Session> s) {
  if (batch_interval.count() <= 0) return flush_later(std::move(s));
  batch.push_back(std::move(s));
  if (batch_armed) return;
  batch_armed = true;
  batch_timer.expires_after(batch_interval);
  batch_timer.async_wait([this](beast::error_code) {
    batch_armed = false;
    batch_flushing.swap(batch);
    for (auto& session : batch_flushing) session->flush();
    batch_flushing.clear();
  });
}

void ServerImpl::streams_later() {
  if (stream_armed || !core.streams_waiting()) return;
  stream_armed = true;
  stream_timer.expires_after(stream_interval);
  stream_timer.async_wait([this](beast::error_code ec) {
    stream_armed = false;
    if (ec || stopping) return;
    ++dispatching;
    core.flush_streams();
    --dispatching;
    flush_dirty();
  });
}

void ServerImpl::forget(ConnId id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second->in_core_ = false;
  sessions.erase(it);
  core.closed(id, Clock::now());
}

void ServerImpl::accept() {
  acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
    if (self->stopping || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::connection_aborted) return self->accept();  // that peer gave up; the next may not
    if (ec) return self->accept_failed(ec);
    if (const uint64_t failed = self->accept_backoff.succeeded())
      self->log->info("event=accept_recovered failures={}", failed);
    self->admit(std::move(socket));
    self->accept();
  });
}

void ServerImpl::accept_failed(const beast::error_code& ec) {
  // Out of descriptors (or buffers), accept fails at once for as long as the
  // shortage lasts: trying again straight away would spin and flood the log.
  ++accept_failures;
  const auto step = accept_backoff.failed(Clock::now());
  if (step.log)
    log->warn("event=accept_failed error=\"{}\" retry_ms={} suppressed={}", ec.message(), step.wait.count(), step.suppressed);
  accept_timer.expires_after(step.wait);
  accept_timer.async_wait([self = this](beast::error_code e) {
    if (!e && !self->stopping) self->accept();
  });
}

void ServerImpl::admit(tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone already
  std::string key = address_key(peer.address());
  // Refused before any work is spent on it: closing the socket at once gives the
  // descriptor back, which is what a flood from one address would run out of.
  if (auto it = sockets_by_address.find(key); it != sockets_by_address.end() && it->second >= config.limits.max_connections_per_address) {
    ++too_many_connections;
    uint64_t suppressed = 0;
    if (log_throttle.allow(Clock::now(), &suppressed))
      log->warn("event=refused conn=0 reason=TooManyConnections detail=\"{} has {} open\" suppressed={}", key, it->second,
                suppressed);
    return;
  }
  std::make_shared<Session>(*this, std::move(socket), std::move(key))->start();
}

void ServerImpl::tick() {
  ticker.expires_after(std::chrono::milliseconds(100));
  ticker.async_wait([self = this](beast::error_code ec) {
    if (ec || self->stopping) return;
    ++self->dispatching;
    self->core.tick(Clock::now());
    --self->dispatching;
    self->flush_dirty();
    self->tick();
  });
}

void ServerImpl::begin_stop(const std::string& reason) {
  if (stopping) return;
  stopping = true;
  log->info("event=stopping reason=\"{}\" connections={}", reason, sessions.size());
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_timer.cancel();
  ticker.cancel();
  stream_timer.cancel();
  signals.cancel();
  core.shutdown(cc::kGoingAway, reason);
  stop_deadline = Clock::now() + std::chrono::seconds(3);
  check_stopped();
}

void ServerImpl::check_stopped() {
  // Sessions count themselves out when their last handler is gone.
  if (live_sessions == 0 || Clock::now() >= stop_deadline) {
    log->info("event=stopped open_sessions={}", live_sessions.load());
    io.stop();
    return;
  }
  stop_timer.expires_after(std::chrono::milliseconds(20));
  stop_timer.async_wait([self = this](beast::error_code) { self->check_stopped(); });
}

std::string ServerImpl::metrics() const {
  std::ostringstream out;
  auto metric = [&](const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  };
  const auto& st = core.stats();
  metric("relay_connections", "gauge", "Open WebSocket connections.");
  out << "relay_connections " << core.connections() << '\n';
  metric("relay_sockets", "gauge", "Open sockets: WebSocket connections, handshakes, closes and HTTP requests.");
  out << "relay_sockets " << live_sessions.load() << '\n';
  const auto regions = core.region_stats();
  metric("relay_rooms", "gauge", "Rooms per region.");
  for (const auto& r : regions) out << "relay_rooms{region=\"" << r.region << "\"} " << r.rooms << '\n';
  metric("relay_players", "gauge", "Players in rooms per region.");
  for (const auto& r : regions) out << "relay_players{region=\"" << r.region << "\"} " << r.players << '\n';
  metric("relay_lobby_clients", "gauge", "Connections in the lobby per region.");
  for (const auto& r : regions) out << "relay_lobby_clients{region=\"" << r.region << "\"} " << r.lobby_clients << '\n';
  metric("relay_messages_in_total", "counter", "WebSocket messages received.");
  out << "relay_messages_in_total " << st.messages_in << '\n';
  metric("relay_frames_in_total", "counter", "Frames received that passed the reader.");
  out << "relay_frames_in_total " << st.frames_in << '\n';
  metric("relay_bytes_in_total", "counter", "Bytes of WebSocket messages received.");
  out << "relay_bytes_in_total " << st.bytes_in << '\n';
  metric("relay_frames_out_total", "counter", "Frames sent, counted per recipient.");
  out << "relay_frames_out_total " << st.frames_out << '\n';
  metric("relay_bytes_out_total", "counter", "Bytes of frames sent, counted per recipient.");
  out << "relay_bytes_out_total " << st.bytes_out << '\n';
  metric("relay_messages_out_total", "counter", "WebSocket messages written (each holds one or more frames).");
  out << "relay_messages_out_total " << messages_out << '\n';
  metric("relay_connections_accepted_total", "counter", "WebSocket connections accepted.");
  out << "relay_connections_accepted_total " << accepted << '\n';
  metric("relay_accept_failures_total", "counter", "Accepts that failed (descriptors or buffers short); each is retried after a pause.");
  out << "relay_accept_failures_total " << accept_failures << '\n';
  metric("relay_slow_disconnects_total", "counter", "Connections dropped because their send queue was full.");
  out << "relay_slow_disconnects_total " << slow_disconnects << '\n';
  metric("relay_refusals_total", "counter", "Operations or frames the relay did not apply, by reason.");
  for (size_t i = 1; i < kRefusalKinds; ++i) {
    const auto why = static_cast<wire::Refusal>(i);
    const uint64_t n = why == wire::Refusal::MessageTooLarge ? too_big : st.refusals[i];
    out << "relay_refusals_total{reason=\"" << wire::refusal_name(why) << "\"} " << n << '\n';
  }
  // Refused at accept, before a connection exists to tell: not a wire refusal.
  out << "relay_refusals_total{reason=\"TooManyConnections\"} " << too_many_connections << '\n';
  out << files.metrics();
  return out.str();
}

// Handlers hold a plain pointer to the ServerImpl: they live in its io_context and die with it.
Server::Server(Config config, Rules rules, std::shared_ptr<spdlog::logger> log)
    : impl_(std::make_unique<ServerImpl>(std::move(config), std::move(rules), std::move(log))) {}

Server::~Server() = default;

std::optional<uint16_t> Server::listen(const std::string& host, uint16_t port, std::string* error) {
  if (!impl_->config.web.empty()) {
    auto root = web::open_root(impl_->config.web, error);
    if (!root) return std::nullopt;
    impl_->files = web::StaticFiles(*root, impl_->log, impl_->config.limits.handshake_timeout);
  }
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    if (error) *error = "bad listen address " + host + ": " + ec.message();
    return std::nullopt;
  }
  const tcp::endpoint endpoint(address, port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return std::nullopt;
  }
  impl_->accept();
  impl_->tick();
  return a.local_endpoint().port();
}

void Server::stop_on_signals() {
  auto& s = impl_->signals;
  s.add(SIGTERM);
  s.add(SIGINT);
  s.async_wait([impl = impl_.get()](beast::error_code ec, int sig) {
    if (ec) return;
    impl->log->info("event=signal signal={}", sig);
    impl->begin_stop("relay shutting down");
  });
}

void Server::run() { impl_->io.run(); }

void Server::stop(std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), reason = std::move(reason)] { impl->begin_stop(reason); });
}

std::string Server::metrics_text() const { return impl_->metrics(); }

}  // namespace arena::relay

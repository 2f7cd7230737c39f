// The core's thread: the Sink the core writes through, the handover of what the
// I/O threads read, the accept loop and the tick, and the stop; Server's face.
#include "relay/server/server.h"

#include "relay/server/session.h"  // first: it includes beast.h

#include <csignal>
#include <functional>
#include <iterator>
#include <thread>

namespace arena::relay {

namespace cc = wire::close_code;

namespace {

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

}  // namespace

void ServerImpl::send(ConnId to, const wire::SharedBytes& frame) {
  if (!threaded) {
    auto& sessions = workers[0]->sessions;
    auto it = sessions.find(to);
    if (it != sessions.end()) it->second->queue(frame, to == dispatch_conn);
    return;
  }
  auto it = owner.find(to);
  if (it == owner.end()) return;
  auto& d = it->second->outbox.emplace_back();
  d.kind = to == dispatch_conn ? Delivery::Kind::SendUrgent : Delivery::Kind::Send;
  d.conn = to;
  d.frame = frame;
}

void ServerImpl::close(ConnId conn, uint16_t code, std::string_view reason) {
  if (!threaded) {
    auto& sessions = workers[0]->sessions;
    auto it = sessions.find(conn);
    if (it == sessions.end()) return;
    log->info("event=close conn={} code={} reason=\"{}\"", conn, code, reason);
    auto session = it->second;
    session->in_core_ = false;  // the core has already forgotten it
    sessions.erase(it);
    session->begin_close(code, reason, true);
    return;
  }
  auto it = owner.find(conn);
  if (it == owner.end()) return;
  log->info("event=close conn={} code={} reason=\"{}\"", conn, code, reason);
  auto& d = it->second->outbox.emplace_back();
  d.kind = Delivery::Kind::Close;
  d.conn = conn;
  d.code = code;
  d.reason = std::string(reason);
  --it->second->connections;
  owner.erase(it);
}

void ServerImpl::drain(Worker& w) {
  {
    const std::lock_guard<std::mutex> lock(w.inbox_mutex);
    draining.swap(w.inbox);
    draining_bytes.swap(w.inbox_bytes);
    w.inbox_posted = false;
  }
  const auto now = Clock::now();
  for (auto& e : draining) {
    const std::span<const uint8_t> bytes{draining_bytes.data() + e.offset, e.size};
    switch (e.kind) {
      case CoreEvent::Kind::Open: {
        auto& d = w.outbox.emplace_back();
        d.kind = Delivery::Kind::Opened;
        d.session = std::move(e.session);
        if (stopping) break;  // id 0: closed as the relay goes away
        d.conn = core.open(now, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        owner[d.conn] = &w;
        ++w.connections;
        ++accepted;
        break;
      }
      case CoreEvent::Kind::Message:
        dispatch_conn = e.conn;
        core.receive(e.conn, bytes, now);
        dispatch_conn = 0;
        break;
      case CoreEvent::Kind::Closed:
        if (owner.erase(e.conn) == 0) break;  // the core closed it first
        --w.connections;
        core.closed(e.conn, now);
        break;
      case CoreEvent::Kind::Lost:
        if (owner.erase(e.conn) == 0) break;
        --w.connections;
        core.lost(e.conn, now);
        break;
    }
  }
  draining.clear();
  draining_bytes.clear();
  flush_outboxes();
}

void ServerImpl::flush_outboxes() {
  for (auto& w : workers) {
    if (w->outbox.empty()) continue;
    bool post = false;
    {
      const std::lock_guard<std::mutex> lock(w->mailbox_mutex);
      if (w->mailbox.empty()) {
        w->mailbox.swap(w->outbox);
      } else {
        std::move(w->outbox.begin(), w->outbox.end(), std::back_inserter(w->mailbox));
        w->outbox.clear();
      }
      post = !w->mailbox_posted;
      w->mailbox_posted = true;
    }
    if (post) asio::post(w->io, [worker = w.get()] { worker->deliver(); });
  }
}

void ServerImpl::accept() {
  // Each socket is opened on the io_context of the thread that will own it,
  // chosen as the accept is started (nothing else is accepted meanwhile).
  Worker& w = least_loaded();
  acceptor.async_accept(w.io, [self = this, &w](beast::error_code ec, tcp::socket socket) {
    if (self->stopping || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::connection_aborted) return self->accept();  // that peer gave up; the next may not
    if (ec) return self->accept_failed(ec);
    if (const uint64_t failed = self->accept_backoff.succeeded())
      self->log->info("event=accept_recovered failures={}", failed);
    self->admit(w, std::move(socket));
    self->accept();
  });
}

void ServerImpl::accept_failed(const beast::error_code& ec) {
  // Out of descriptors (or buffers), accept fails at once for as long as the
  // shortage lasts: trying again straight away would spin and flood the log.
  ++accept_failures;
  const auto step = accept_backoff.failed(Clock::now());
  if (step.log)
    log->warn("event=accept_failed error=\"{}\" retry_ms={} suppressed={}", ec.message(), step.wait.count(),
              step.suppressed);
  accept_timer.expires_after(step.wait);
  accept_timer.async_wait([self = this](beast::error_code e) {
    if (!e && !self->stopping) self->accept();
  });
}

void ServerImpl::admit(Worker& w, tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone already
  std::string key = address_key(peer.address());
  {
    // Counted here, before the session exists on its thread, so that a burst
    // from one address cannot pass the limit while its sockets are in transit.
    const std::lock_guard<std::mutex> lock(address_mutex);
    size_t& open = sockets_by_address[key];
    // Refused before any work is spent on it: closing the socket at once gives the
    // descriptor back, which is what a flood from one address would run out of.
    if (open >= config.limits.max_connections_per_address) {
      ++too_many_connections;
      uint64_t suppressed = 0;
      if (log_throttle.allow(Clock::now(), &suppressed))
        log->warn("event=refused conn=0 reason=TooManyConnections detail=\"{} has {} open\" suppressed={}", key, open,
                  suppressed);
      return;
    }
    ++open;
  }
  auto session = std::make_shared<Session>(w, std::move(socket), std::move(key));
  if (&w.io == &io) return session->start();
  asio::post(w.io, [session = std::move(session)] { session->start(); });
}

void ServerImpl::tick() {
  ticker.expires_after(std::chrono::milliseconds(100));
  ticker.async_wait([self = this](beast::error_code ec) {
    if (ec || self->stopping) return;
    Worker& w = *self->workers[0];
    ++w.dispatching;
    self->core.tick(Clock::now());
    --w.dispatching;
    if (self->threaded)
      self->flush_outboxes();
    else
      w.flush_dirty();
    self->tick();
  });
}

void ServerImpl::begin_stop(const std::string& reason) {
  if (stopping) return;
  stopping = true;
  log->info("event=stopping reason=\"{}\" connections={}", reason, core.connections());
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_timer.cancel();
  ticker.cancel();
  signals.cancel();
  core.shutdown(cc::kGoingAway, reason);
  if (threaded) flush_outboxes();
  stop_deadline = Clock::now() + std::chrono::seconds(3);
  check_stopped();
}

void ServerImpl::check_stopped() {
  // Sessions count themselves out when their last handler is gone.
  if (live_sessions == 0 || Clock::now() >= stop_deadline) {
    log->info("event=stopped open_sessions={}", live_sessions.load());
    for (auto& w : workers) w->io.stop();
    return;
  }
  stop_timer.expires_after(std::chrono::milliseconds(20));
  stop_timer.async_wait([self = this](beast::error_code) { self->check_stopped(); });
}

// Handlers hold a plain pointer to the ServerImpl or a Worker: they live in its io_contexts and die with them.
Server::Server(Config config, Rules rules, std::shared_ptr<spdlog::logger> log)
    : impl_(std::make_unique<ServerImpl>(std::move(config), std::move(rules), std::move(log))) {}

Server::~Server() = default;

std::optional<uint16_t> Server::listen(const std::string& host, uint16_t port, std::string* error) {
  if (!impl_->config.web.empty()) {
    auto root = web::open_root(impl_->config.web, error);
    if (!root) return std::nullopt;
    impl_->files = std::make_unique<web::StaticFiles>(*root, impl_->log, impl_->config.limits.handshake_timeout);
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
  // Waits for one signal only. The handler runs as a normal io_context handler, not in signal
  // context, so it may log and use the core.
  s.async_wait([impl = impl_.get()](beast::error_code ec, int sig) {
    if (ec) return;
    impl->log->info("event=signal signal={}", sig);
    impl->begin_stop("relay shutting down");
  });
}

size_t Server::threads() const { return impl_->workers.size(); }

Millis Server::flush_window() const { return impl_->flush_window; }

void Server::run(const std::function<void(size_t)>& on_thread) {
  auto& workers = impl_->workers;
  std::vector<std::thread> others;
  for (size_t i = 1; i < workers.size(); ++i) {
    Worker& w = *workers[i];
    // Until stop(), a thread without sockets waits for its first.
    w.keep_running.emplace(w.io.get_executor());
    others.emplace_back([&w, i, &on_thread] {
      if (on_thread) on_thread(i);
      w.io.run();
    });
  }
  if (on_thread) on_thread(0);
  workers[0]->io.run();
  for (auto& w : workers) w->io.stop();  // run() may also return when the core's thread ran out of work
  for (auto& t : others) t.join();
  for (auto& w : workers) w->keep_running.reset();
}

void Server::stop(std::string reason) {
  // Posting moves the work to the thread in run(), which makes the call fine from other threads.
  // The handler owns its copy of the reason.
  asio::post(impl_->io, [impl = impl_.get(), reason = std::move(reason)] { impl->begin_stop(reason); });
}

}  // namespace arena::relay

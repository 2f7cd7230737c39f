#include "relay/server/server.h"

#include "relay/server/beast.h"  // first: see the note there

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>
#include <sstream>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "relay/core/core.h"
#include "relay/server/accept_backoff.h"
#include "relay/server/request_rate.h"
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
// Shared by the I/O threads (refusals are logged where they are seen).
class LogThrottle {
 public:
  explicit LogThrottle(int per_second) : per_second_(per_second) {}
  // True when this line may be written; `*suppressed` is how many were dropped before it.
  bool allow(TimePoint now, uint64_t* suppressed) {
    const std::lock_guard<std::mutex> lock(mutex_);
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
  std::mutex mutex_;
  int per_second_;
  int used_ = 0;
  uint64_t dropped_ = 0;
  TimePoint window_{};
};

// A counter that one thread writes and any thread reads: no locked instruction on the write.
void bump(std::atomic<uint64_t>& counter, uint64_t by = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

class Session;
class ServerImpl;

// What a session on another thread hands the core: a connection opened (with its
// address key as the bytes), a message read, a connection gone.
struct CoreEvent {
  enum class Kind : uint8_t { Open, Message, Closed, Lost };  // Lost: broke without a close handshake
  Kind kind = Kind::Message;
  ConnId conn = 0;
  size_t offset = 0, size = 0;        // into the inbox's bytes
  std::shared_ptr<Session> session;   // Open only
};

// What the core hands a session's thread: a frame (urgent: the answer to the
// message being handled), a close, or the id of a connection it opened (0: the
// relay is stopping, close it).
struct Delivery {
  enum class Kind : uint8_t { Send, SendUrgent, Close, Opened };
  Kind kind = Kind::Send;
  ConnId conn = 0;
  wire::SharedBytes frame;
  uint16_t code = 0;
  std::string reason;
  std::shared_ptr<Session> session;  // Opened only
};

// One I/O thread: its io_context and everything its sessions touch. With one
// thread it is the core's thread and its sessions call the core directly; with
// more, sessions reach the core through the inbox and hear from it through the
// mailbox, each handed over in batches (one post per batch, never one per frame).
class Worker {
 public:
  Worker(ServerImpl& s, size_t i) : server(s), index(i) {}

  ServerImpl& server;
  const size_t index;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;

  std::atomic<size_t> sockets{0};  // sessions alive on this thread (the accept loop balances by them)
  // Written on this thread, read by the metrics on the core's thread.
  std::atomic<uint64_t> messages_out{0};  // WebSocket messages written (each may hold several frames)
  std::atomic<uint64_t> slow_disconnects{0};
  std::atomic<uint64_t> too_big{0};

  // A session with frames to write. Inside a dispatch (a message read, a tick,
  // a batch from the core) its write starts as the dispatch ends, so that all the
  // frames the dispatch produced for it leave as one message without waiting for
  // another handler; elsewhere once the handlers that are ready now have run.
  void flush_later(std::shared_ptr<Session> s);
  void flush_dirty();
  // Frames for connections other than the sender wait up to this long, so that
  // one write carries what several senders produced for a connection and one
  // wake of the thread serves many connections.
  void batch_later(std::shared_ptr<Session> s);
  // The core no longer hears from this connection (its socket failed or fell behind).
  // The session is gone; `broken` when it ended without a close handshake (its seat waits for a rejoin).
  void forget(ConnId id, bool broken = false);
  // Hands an event to the core's thread (threaded relay only).
  void to_core(CoreEvent e, std::span<const uint8_t> bytes);
  // Runs what the core handed over (on this thread).
  void deliver();

  int dispatching = 0;  // depth of dispatches under way
  std::vector<std::shared_ptr<Session>> dirty, flushing;
  bool flush_posted = false;
  std::vector<std::shared_ptr<Session>> batch, batch_flushing;
  bool batch_armed = false;
  asio::steady_timer batch_timer{io};

  // Core to this thread. `outbox` is the core's thread's alone: what it gathers
  // for this thread until its dispatch ends and it moves them into the mailbox.
  size_t connections = 0;  // threaded relay: connections the core knows on this thread (the core's thread's)
  std::mutex mailbox_mutex;
  std::vector<Delivery> mailbox;
  bool mailbox_posted = false;
  std::vector<Delivery> outbox, delivering;

  // This thread to the core, drained on the core's thread.
  std::mutex inbox_mutex;
  std::vector<CoreEvent> inbox;
  std::vector<uint8_t> inbox_bytes;
  bool inbox_posted = false;

  // Sessions the core knows, by id (declared last: they go before the io_context).
  std::unordered_map<ConnId, std::shared_ptr<Session>> sessions;
};

class ServerImpl : public Sink {
 public:
  // Declared before the io_contexts so that sessions torn down with them can still count themselves out.
  std::atomic<size_t> live_sessions{0};
  std::mutex address_mutex;  // sockets_by_address: admitted on the core's thread, counted out on any
  std::unordered_map<std::string, size_t> sockets_by_address;  // open sessions per address key
  LogThrottle log_throttle{50};
  std::shared_ptr<spdlog::logger> log;
  Config config;
  const bool threaded;
  // Plain HTTP requests per address, asked on every I/O thread that reads one.
  std::mutex http_rate_mutex;
  RequestRate http_rate{config.limits.http_requests_per_second, config.limits.http_request_burst};
  std::atomic<uint64_t> http_rate_refused{0};
  std::vector<std::unique_ptr<Worker>> workers;  // [0] is the core's thread

  // The core's thread from here on.
  asio::io_context& io;
  uint64_t accepted = 0;
  uint64_t too_many_connections = 0;  // sockets closed at accept: their address was at its limit
  uint64_t accept_failures = 0;
  AcceptBackoff accept_backoff;
  // The thread the next accepted socket goes to: the one with the fewest, where
  // the core's thread counts each of its sockets as 6/5 of one, since the core's
  // work (about a sixth of a thread at 6,000 players on 4 threads, the game's
  // traffic) runs there too. Equal shares would make the core's thread the first one full.
  Worker& least_loaded() const {
    Worker* best = workers[0].get();
    size_t best_load = workers[0]->sockets * 6;
    for (size_t i = 1; i < workers.size(); ++i) {
      const size_t load = workers[i]->sockets * 5;
      if (load < best_load) {
        best = workers[i].get();
        best_load = load;
      }
    }
    return *best;
  }
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_timer{io};  // the accept loop's pause while descriptors are short
  asio::steady_timer ticker{io};
  asio::steady_timer stop_timer{io};
  asio::signal_set signals{io};
  Core core;
  std::unique_ptr<web::StaticFiles> files;  // the web build beside the WebSockets (see Server::listen)
  std::atomic<bool> stopping{false};
  TimePoint stop_deadline{};
  ConnId dispatch_conn = 0;  // whose message is being handled (0: none)
  Millis batch_interval{2};
  size_t batch_bytes = std::min<size_t>(config.limits.send_queue_bytes / 8, 16 * 1024);
  // Threaded relay: which thread owns each connection the core knows, and the
  // drained inbox (kept, so that neither allocates once it has grown).
  std::unordered_map<ConnId, Worker*> owner;
  std::vector<CoreEvent> draining;
  std::vector<uint8_t> draining_bytes;

  ServerImpl(Config c, Rules rules, std::shared_ptr<spdlog::logger> l)
      : log(l ? std::move(l) : spdlog::default_logger()),
        config(c),
        threaded(c.threads > 1),
        workers(make_workers(*this, static_cast<size_t>(std::clamp(c.threads, kMinThreads, kMaxThreads)))),
        io(workers[0]->io),
        core(std::move(c), std::move(rules), *this),
        files(std::make_unique<web::StaticFiles>("", log, config.limits.handshake_timeout)) {}

  static std::vector<std::unique_ptr<Worker>> make_workers(ServerImpl& s, size_t n) {
    std::vector<std::unique_ptr<Worker>> w;
    for (size_t i = 0; i < n; ++i) w.push_back(std::make_unique<Worker>(s, i));
    return w;
  }

  void accept();
  void accept_failed(const beast::error_code& ec);
  // Starts a session on `w` for an accepted socket, or closes it when its address is at its limit.
  void admit(Worker& w, tcp::socket socket);
  void tick();
  void begin_stop(const std::string& reason);
  void check_stopped();
  // Threaded relay: runs what `w`'s sessions handed over, then flushes.
  void drain(Worker& w);
  // Threaded relay: what the core produced goes to each session's thread, one post per thread.
  void flush_outboxes();

  // Sink
  void send(ConnId to, const wire::SharedBytes& frame) override;
  void close(ConnId conn, uint16_t code, std::string_view reason) override;
  void refused(ConnId conn, wire::Refusal why, std::string_view detail) override {
    uint64_t suppressed = 0;
    if (!log_throttle.allow(Clock::now(), &suppressed)) return;
    log->warn("event=refused conn={} reason={} detail=\"{}\" suppressed={}", conn, wire::refusal_name(why),
                 printable(detail), suppressed);
  }

  // Whether a plain HTTP request from `address` is within its address's rate;
  // the excess is counted and logged (one line per address per 10 s at most).
  bool admit_http(const std::string& address) {
    RequestRate::Verdict v;
    {
      const std::lock_guard<std::mutex> lock(http_rate_mutex);
      v = http_rate.admit(address, Clock::now());
    }
    if (v.allowed) return true;
    http_rate_refused.fetch_add(1, std::memory_order_relaxed);
    uint64_t suppressed = 0;
    if (v.log && log_throttle.allow(Clock::now(), &suppressed))
      log->warn("event=refused conn=0 reason=HttpRequestRate detail=\"{} over {} requests a second, {} more since its last line\" suppressed={}",
                address, config.limits.http_requests_per_second, v.suppressed, suppressed);
    return false;
  }

  // On the core's thread.
  std::string metrics() const;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // How long a plain HTTP request over its address's rate waits for its 429.
  static constexpr Millis kRefusalHold{500};

  // The socket's address has been counted in sockets_by_address (by admit); the session counts it out.
  Session(Worker& worker, tcp::socket socket, std::string address)
      : worker_(worker), server_(worker.server), stream_(std::move(socket)), address_(std::move(address)), close_deadline_(worker.io) {
    ++server_.live_sessions;
    ++worker_.sockets;
  }
  ~Session() {
    {
      const std::lock_guard<std::mutex> lock(server_.address_mutex);
      if (auto it = server_.sockets_by_address.find(address_); it != server_.sockets_by_address.end() && --it->second == 0)
        server_.sockets_by_address.erase(it);
    }
    --worker_.sockets;
    --server_.live_sessions;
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
  void queue(wire::SharedBytes frame, bool urgent) {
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

  // The core knows the connection as `id` (0: the relay is stopping).
  void opened(ConnId id) {
    if (id == 0) return going_away();
    id_ = id;
    in_core_ = true;
    worker_.sessions[id_] = shared_from_this();
    read();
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

  // The excess over an address's request rate: a fixed answer of a few bytes,
  // written straight to the socket (a fresh socket's buffer always has room for
  // it) a moment later, then the socket closed. The wait is what keeps a flood
  // cheap: a script that sends its next request once the last one is answered
  // gets a few a second, however fast the relay could say no, and the sockets it
  // holds meanwhile count against its own address's connections, no one else's.
  void refuse_http() {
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

  void reply(http::status status, const char* type, std::string body) {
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

  void on_accept(beast::error_code ec) {
    if (ec) return;
    // From here the closing handshake is timed by close_deadline_ alone. Beast's own handshake
    // timer would time it too, and when it fires first a read waiting behind the close is resumed
    // with a timeout that Beast 1.74 does not expect (an assertion in debug builds); the threaded
    // relay always has such a read outstanding.
    ws_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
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

  void going_away() {
    closing_ = true;
    close_reason_ = make_reason(cc::kGoingAway, "relay shutting down");
    do_close();
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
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

  void do_close() {
    if (close_started_ || !ws_) return;
    close_started_ = true;
    ws_->async_close(close_reason_, [self = shared_from_this()](beast::error_code) { self->close_deadline_.cancel(); });
  }

  friend class ServerImpl;
  friend class Worker;
  Worker& worker_;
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

// ---- Worker: one I/O thread's side ----

void Worker::flush_later(std::shared_ptr<Session> s) {
  dirty.push_back(std::move(s));
  if (dispatching > 0 || flush_posted) return;
  flush_posted = true;
  asio::post(io, [this] {
    flush_posted = false;
    flush_dirty();
  });
}

void Worker::flush_dirty() {
  // Swapped with a kept vector, so that neither list allocates once it has grown.
  flushing.swap(dirty);
  for (auto& session : flushing) session->flush();
  flushing.clear();
}

void Worker::batch_later(std::shared_ptr<Session> s) {
  if (server.batch_interval.count() <= 0) return flush_later(std::move(s));
  batch.push_back(std::move(s));
  if (batch_armed) return;
  batch_armed = true;
  batch_timer.expires_after(server.batch_interval);
  batch_timer.async_wait([this](beast::error_code) {
    batch_armed = false;
    batch_flushing.swap(batch);
    for (auto& session : batch_flushing) session->flush();
    batch_flushing.clear();
  });
}

void Worker::forget(ConnId id, bool broken) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second->in_core_ = false;
  sessions.erase(it);
  if (server.threaded)
    to_core({broken ? CoreEvent::Kind::Lost : CoreEvent::Kind::Closed, id, 0, 0, nullptr}, {});
  else if (broken)
    server.core.lost(id, Clock::now());
  else
    server.core.closed(id, Clock::now());
}

void Worker::to_core(CoreEvent e, std::span<const uint8_t> bytes) {
  bool post = false;
  {
    const std::lock_guard<std::mutex> lock(inbox_mutex);
    // Each message starts on a 16-byte boundary, as a buffer of its own would.
    e.offset = (inbox_bytes.size() + 15) & ~size_t{15};
    e.size = bytes.size();
    inbox_bytes.resize(e.offset + e.size);
    if (!bytes.empty()) std::memcpy(inbox_bytes.data() + e.offset, bytes.data(), bytes.size());
    inbox.push_back(std::move(e));
    post = !inbox_posted;
    inbox_posted = true;
  }
  if (post) asio::post(server.io, [this] { server.drain(*this); });
}

void Worker::deliver() {
  {
    const std::lock_guard<std::mutex> lock(mailbox_mutex);
    delivering.swap(mailbox);
    mailbox_posted = false;
  }
  ++dispatching;
  for (auto& d : delivering) {
    if (d.kind == Delivery::Kind::Opened) {
      d.session->opened(d.conn);
      continue;
    }
    auto it = sessions.find(d.conn);
    if (it == sessions.end()) continue;
    if (d.kind == Delivery::Kind::Close) {
      auto session = std::move(it->second);
      session->in_core_ = false;  // the core has already forgotten it
      sessions.erase(it);
      session->begin_close(d.code, d.reason, true);
    } else {
      it->second->queue(std::move(d.frame), d.kind == Delivery::Kind::SendUrgent);
    }
  }
  --dispatching;
  delivering.clear();
  flush_dirty();
}

// ---- ServerImpl: the core's thread ----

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
    log->warn("event=accept_failed error=\"{}\" retry_ms={} suppressed={}", ec.message(), step.wait.count(), step.suppressed);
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

std::string ServerImpl::metrics() const {
  std::ostringstream out;
  auto metric = [&](const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  };
  uint64_t messages_out = 0, slow_disconnects = 0, too_big = 0;
  for (const auto& w : workers) {
    messages_out += w->messages_out.load(std::memory_order_relaxed);
    slow_disconnects += w->slow_disconnects.load(std::memory_order_relaxed);
    too_big += w->too_big.load(std::memory_order_relaxed);
  }
  const auto& st = core.stats();
  metric("relay_connections", "gauge", "Open WebSocket connections.");
  out << "relay_connections " << core.connections() << '\n';
  metric("relay_sockets", "gauge", "Open sockets: WebSocket connections, handshakes, closes and HTTP requests.");
  out << "relay_sockets " << live_sessions.load() << '\n';
  metric("relay_io_threads", "gauge", "Threads serving the sockets (the core runs on the first).");
  out << "relay_io_threads " << workers.size() << '\n';
  metric("relay_io_thread_connections", "gauge", "Open WebSocket connections per I/O thread.");
  for (const auto& w : workers)
    out << "relay_io_thread_connections{thread=\"" << w->index << "\"} " << (threaded ? w->connections : core.connections()) << '\n';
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
  metric("relay_refusals_total", "counter", "Operations or frames the relay did not apply, sockets it closed at accept and HTTP requests it answered 429, by reason.");
  for (size_t i = 1; i < kRefusalKinds; ++i) {
    const auto why = static_cast<wire::Refusal>(i);
    const uint64_t n = why == wire::Refusal::MessageTooLarge ? too_big : st.refusals[i];
    out << "relay_refusals_total{reason=\"" << wire::refusal_name(why) << "\"} " << n << '\n';
  }
  // Refused at accept, before a connection exists to tell: not a wire refusal.
  out << "relay_refusals_total{reason=\"TooManyConnections\"} " << too_many_connections << '\n';
  // Plain HTTP requests over their address's rate, answered 429.
  out << "relay_refusals_total{reason=\"HttpRequestRate\"} " << http_rate_refused.load(std::memory_order_relaxed) << '\n';
  out << files->metrics();
  return out.str();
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
  s.async_wait([impl = impl_.get()](beast::error_code ec, int sig) {
    if (ec) return;
    impl->log->info("event=signal signal={}", sig);
    impl->begin_stop("relay shutting down");
  });
}

size_t Server::threads() const { return impl_->workers.size(); }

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
  asio::post(impl_->io, [impl = impl_.get(), reason = std::move(reason)] { impl->begin_stop(reason); });
}

std::string Server::metrics_text() const { return impl_->metrics(); }

}  // namespace arena::relay

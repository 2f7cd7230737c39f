// The relay's socket layer inside: what passes between the I/O threads and the
// core's thread, one I/O thread (Worker), and the server's state (ServerImpl).
// Private to relay/server; see server.h for the threads and the writes.
//
//   CoreEvent   a session's thread to the core: opened, a message, closed, lost
//   Delivery    the core to a session's thread: a frame, a close, an id
//   Worker      one I/O thread: its io_context, sessions, inbox and mailbox (worker.cpp)
//   ServerImpl  the core, the accept loop, stop, the Sink (server.cpp), metrics (metrics.cpp)
#pragma once
#include "relay/server/beast.h"  // first: see the note there

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "relay/core/core.h"
#include "relay/server/accept_backoff.h"
#include "relay/server/log_throttle.h"
#include "relay/server/request_rate.h"
#include "relay/server/server.h"
#include "relay/server/static_files.h"

namespace arena::relay {

using namespace arena::net_io;

// Log text for bytes that came from a client: printable ASCII only, bounded.
inline std::string printable(std::string_view s) {
  std::string out;
  for (char ch : s.substr(0, 64)) out.push_back(ch >= 0x20 && ch < 0x7f && ch != '"' ? ch : '?');
  if (s.size() > 64) out += "...";
  return out;
}

// A counter that one thread writes and any thread reads: no locked instruction on the write.
inline void bump(std::atomic<uint64_t>& counter, uint64_t by = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

class Session;
class ServerImpl;

// What a session on another thread hands the core: a connection opened (with its
// address key as the bytes), a message read, a connection gone.
struct CoreEvent {
  enum class Kind : uint8_t { Open, Message, Closed, Lost };  // Lost: broke without a close handshake
  Kind kind = Kind::Message;
  ConnId conn = 0;
  size_t offset = 0, size = 0;       // into the inbox's bytes
  std::shared_ptr<Session> session;  // Open only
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

  // A session with frames to write now. Inside a dispatch (a message read, a
  // tick, a batch from the core) its write starts as the dispatch ends, so that
  // all the frames the dispatch produced for it leave as one message without
  // waiting for another handler; elsewhere once the handlers that are ready now have run.
  void flush_later(std::shared_ptr<Session> s);
  void flush_dirty();
  // A session with frames for the flush window. A session's windows end at fixed
  // times one window apart, on a grid that starts with the thread, so it gets at
  // most one message a window holding what several senders produced for it, and
  // what joins late waits less than a window, never more. The sessions of a thread
  // are spread over the window's slots (ServerImpl::flush_slots), each ending its
  // windows at a phase of its own: the thread writes a window's messages in a few
  // small bursts, not in one large one that would hold the last session written
  // (and every read) for as long as all of a window's writes take, which at a busy
  // thread is most of the window. One timer per thread wakes at each slot's end
  // while any session waits, ending the windows of that slot's sessions at once. A
  // session whose write is still in flight as its window ends writes as it completes.
  void hold(std::shared_ptr<Session> s);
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
  static constexpr size_t kMaxFlushSlots = 8;
  std::array<std::vector<std::shared_ptr<Session>>, kMaxFlushSlots> held;  // by slot
  std::vector<std::shared_ptr<Session>> window_ending;
  size_t held_sessions = 0;
  size_t next_slot = 0;    // the slot of the next session to open here (taken modulo the slots)
  uint64_t next_tick = 0;  // the grid's tick the timer waits for (the end of slot next_tick % slots)
  bool window_armed = false;
  const TimePoint grid_start = Clock::now();
  asio::steady_timer window_timer{io};
  void arm_window();
  void end_windows();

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
  ConnId dispatch_conn = 0;              // whose message is being handled (0: none)
  Millis flush_window{config.flush_ms};  // see Config::flush_ms and Worker::hold
  // The phases a thread's sessions end their windows at, some 4 ms apart: more would
  // wake the thread more often for little, fewer would make the bursts larger.
  size_t flush_slots = static_cast<size_t>(
      std::clamp<int64_t>(flush_window / Millis(4), 1, static_cast<int64_t>(Worker::kMaxFlushSlots)));
  Clock::duration slot_period = std::chrono::duration_cast<Clock::duration>(flush_window) / flush_slots;
  // A connection with this much queued writes at once, window or not: waiting
  // would only bring its queue (and a burst's sender's room) closer to the bound.
  size_t burst_bytes = std::min<size_t>(config.limits.send_queue_bytes / 8, 16 * 1024);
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
      log->warn(
          "event=refused conn=0 reason=HttpRequestRate detail=\"{} over {} requests a second, {} more since its last line\" suppressed={}",
          address, config.limits.http_requests_per_second, v.suppressed, suppressed);
    return false;
  }

  // On the core's thread.
  std::string metrics() const;
};

}  // namespace arena::relay

// The relay's socket layer: one WebSocket port (Boost.Beast) in front of the
// pure core, with /healthz and /metrics served as plain HTTP on the same port.
//
// Threads (Config::threads): with one, run() drives everything on the calling
// thread. With N, run() serves on N I/O threads, the calling one first; each
// owns the sockets the accept loop handed it (the thread with the fewest, the
// core's counting 6/5 a socket) and does all their
// reads, writes and HTTP. The core stays single-threaded on the first thread:
// sessions hand it what they read, and it hands each thread what it produced
// for that thread's sessions, in batches (one handover per thread per dispatch),
// so the lobby's counts, room caps and budgets stay exact without locks in the
// core. stop() may be called from any thread.
//
// Writes: the core encodes each fan-out once and every recipient queues the same
// bytes. What a message produced for its own sender is written as the message's
// handling ends (no round through the event queue); what it produced for the
// others waits for the end of the connection's flush window (Config::flush_ms),
// so that it gets at most one message a window holding the frames of every sender
// in the order the relay accepted them, and one wake of the thread serves many
// connections (see Worker::hold). A write still in flight gathers what comes
// meanwhile for the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "relay/core/config.h"
#include "relay/core/rules.h"

namespace spdlog {
class logger;
}

namespace arena::relay {

class ServerImpl;

class Server {
 public:
  // Logs go to `log`, or to spdlog's default logger when none is given.
  Server(Config config, Rules rules, std::shared_ptr<spdlog::logger> log = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port (0 picks a free port); returns the port, or
  // nullopt with the reason in *error.
  std::optional<uint16_t> listen(const std::string& host, uint16_t port, std::string* error);
  // SIGTERM and SIGINT stop the relay gracefully (see stop()).
  void stop_on_signals();
  // Serves until stopped. `on_thread(i)`, when given, runs first on each I/O
  // thread (i = 0 on the calling one), e.g. to pin it to a processor.
  void run(const std::function<void(size_t thread)>& on_thread = {});
  // I/O threads run() serves on.
  size_t threads() const;
  // The flush window the relay holds what it produces for a connection (0: none).
  Millis flush_window() const;
  // Closes every connection with code 1001 and `reason`, stops accepting, and
  // lets run() return once the connections are closed (or after 3 s).
  void stop(std::string reason = "relay shutting down");

  // Prometheus text of the relay's counters; call on the run() thread (the core's), or after run() returned.
  std::string metrics_text() const;

 private:
  std::unique_ptr<ServerImpl> impl_;
};

}  // namespace arena::relay

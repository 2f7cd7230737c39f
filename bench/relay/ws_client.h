// A blocking WebSocket client of the relay for the benchmarks, and a flood of
// plain HTTP requests from one loopback address.
#pragma once
#include "relay/server/beast.h"  // first: see the note there

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cpus.h"
#include "load.h"

namespace relay_bench {

namespace nio = arena::net_io;

class Client {
 public:
  explicit Client(uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().set_option(nio::tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/");
    ws_.binary(true);
  }
  void send(const Bytes& b) {
    nio::beast::error_code ec;
    ws_.write(nio::asio::buffer(b), ec);
  }
  // The next message (empty once the connection is gone).
  const Bytes& read() {
    buf_.clear();
    last_.clear();
    nio::beast::error_code ec;
    ws_.read(buf_, ec);
    if (ec) return last_;
    const auto* p = static_cast<const uint8_t*>(buf_.cdata().data());
    last_.assign(p, p + buf_.size());
    return last_;
  }

 private:
  nio::asio::io_context io_;
  nio::websocket::stream<nio::tcp::socket> ws_;
  nio::beast::flat_buffer buf_;
  Bytes last_;
};

// Reads until a message carrying an event of `type` has arrived; false when the connection ended.
inline bool read_until(Client& c, wire::ServerEvent type) {
  wire::MessageReader reader(wire::Side::Relay, kBenchReader);
  for (;;) {
    const Bytes& m = c.read();
    if (m.empty()) return false;
    if (reader.read(m) != wire::Refusal::None) continue;
    for (const wire::Item& item : reader.items())
      if (item.kind == static_cast<uint8_t>(type)) return true;
  }
}

// `threads` loops on processors `cpus` (empty: where the caller runs), each
// sending GET `target` from address `from` on a connection of its own and
// reading the answer to its end, as fast as the relay answers, until stopped
// (at most two minutes). Counts the answers by status.
class HttpFlood {
 public:
  HttpFlood(uint16_t port, int threads, std::string from, std::string target, Cpus cpus = {}) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([=, this] {
        if (!cpus.empty()) pin_thread(cpus);
        loop(port, from, target);
      });
  }
  ~HttpFlood() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::atomic<uint64_t> ok{0};       // 2xx
  std::atomic<uint64_t> refused{0};  // 429
  std::atomic<uint64_t> other{0};    // any other status, or no answer

 private:
  void loop(uint16_t port, const std::string& from, const std::string& target) {
    nio::asio::io_context io;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const nio::tcp::endpoint to(nio::asio::ip::make_address("127.0.0.1"), port);
    const nio::tcp::endpoint local(nio::asio::ip::make_address(from), 0);
    const auto end = Clock::now() + std::chrono::minutes(2);
    char chunk[16 * 1024];
    while (!stop_ && Clock::now() < end) {
      nio::tcp::socket s(io);
      nio::beast::error_code ec;
      s.open(nio::tcp::v4(), ec);
      if (!ec) s.bind(local, ec);
      if (!ec) s.connect(to, ec);
      if (!ec) nio::asio::write(s, nio::asio::buffer(request), ec);
      std::string head;
      while (!ec) {
        const size_t n = s.read_some(nio::asio::buffer(chunk), ec);
        if (head.size() < 12) head.append(chunk, std::min(n, 12 - head.size()));
      }
      const int status = head.size() >= 12 ? std::atoi(head.c_str() + 9) : 0;
      (status >= 200 && status < 300 ? ok : status == 429 ? refused : other).fetch_add(1, std::memory_order_relaxed);
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace relay_bench

// A TCP proxy between games and the relay that reads the games' WebSocket frames as they pass, so
// a test can tell a game that closed its connection (a close frame, as a player who quits) from
// one that vanished (the socket simply ends, as when a process dies).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class WatchingProxy {
 public:
  // Listens on 127.0.0.1 on a port of its own; each game that connects is joined to the relay
  // on `relay_port`.
  explicit WatchingProxy(int relay_port) : relay_port_(relay_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~WatchingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Pair& p : pairs_) {
      ::close(p.game);
      ::close(p.relay);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  WatchingProxy(const WatchingProxy&) = delete;
  WatchingProxy& operator=(const WatchingProxy&) = delete;

  int port() const { return port_; }
  std::string server() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // Connections the games opened, and how many of them the game ended with a close frame.
  int connections() const { return connections_; }
  int closed_by_game() const { return closed_by_game_; }
  // Connections whose game side has ended (closed or vanished).
  int ended() const { return ended_; }

 private:
  struct Pair {
    int game = -1, relay = -1;
    bool open = true;
    bool upgraded = false;  // past the HTTP handshake: frames from here on
    bool sent_close = false;
    std::string from_game;  // bytes not yet read as a whole frame
  };

  static int connect_to(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
  }

  // Reads the game's frames: header, length, mask, payload (RFC 6455 section 5.2).
  static void read_frames(Pair& p) {
    if (!p.upgraded) {
      const size_t end = p.from_game.find("\r\n\r\n");
      if (end == std::string::npos) return;
      p.from_game.erase(0, end + 4);
      p.upgraded = true;
    }
    for (;;) {
      const std::string& b = p.from_game;
      if (b.size() < 2) return;
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
      size_t header = 2;
      uint64_t length = byte(1) & 0x7F;
      if (length == 126) {
        if (b.size() < 4) return;
        length = (uint64_t{byte(2)} << 8) | byte(3);
        header = 4;
      } else if (length == 127) {
        if (b.size() < 10) return;
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        header = 10;
      }
      if (byte(1) & 0x80) header += 4;  // the mask
      if (b.size() < header + length) return;
      if ((byte(0) & 0x0F) == 0x8) p.sent_close = true;
      p.from_game.erase(0, header + static_cast<size_t>(length));
    }
  }

  void end(Pair& p) {
    if (!p.open) return;
    p.open = false;
    ::shutdown(p.game, SHUT_RDWR);
    ::shutdown(p.relay, SHUT_RDWR);
    if (p.sent_close) ++closed_by_game_;
    ++ended_;
  }

  void run() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs_)
        if (p.open) {
          fds.push_back({p.game, POLLIN, 0});
          fds.push_back({p.relay, POLLIN, 0});
        }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int game = ::accept(listener_, nullptr, nullptr);
        const int relay = game >= 0 ? connect_to(relay_port_) : -1;
        if (relay >= 0) {
          Pair& p = pairs_.emplace_back();
          p.game = game;
          p.relay = relay;
          ++connections_;
        } else if (game >= 0) {
          ::close(game);
        }
        continue;  // the list of sockets changed
      }
      size_t at = 1;
      for (Pair& p : pairs_) {
        if (!p.open) continue;
        const pollfd& g = fds[at++];
        const pollfd& r = fds[at++];
        if (g.revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::read(p.game, buf, sizeof buf);
          if (n <= 0) {
            end(p);
            continue;
          }
          p.from_game.append(buf, static_cast<size_t>(n));
          read_frames(p);
          if (::send(p.relay, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) end(p);
        }
        if (p.open && (r.revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::read(p.relay, buf, sizeof buf);
          if (n <= 0 || ::send(p.game, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) end(p);
        }
      }
    }
  }

  int relay_port_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<Pair> pairs_;  // the proxy's thread only
  std::atomic<int> connections_{0}, closed_by_game_{0}, ended_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport

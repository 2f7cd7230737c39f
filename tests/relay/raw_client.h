// A bare WebSocket client for poking the relay with frames of our own making.
#pragma once
#include "relay/server/beast.h"  // first: see the note there

#include <optional>
#include <string>
#include <vector>

namespace relay_test {

namespace nio = arena::net_io;

class RawClient {
 public:
  explicit RawClient(uint16_t port, int receive_buffer = 0) : ws_(io_) {
    auto& sock = nio::beast::get_lowest_layer(ws_);
    if (receive_buffer > 0) {
      sock.open(nio::tcp::v4());
      sock.set_option(nio::asio::socket_base::receive_buffer_size(receive_buffer));
    }
    sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.binary(true);
    ws_.read_message_max(64u << 20);
  }

  void send(const std::vector<uint8_t>& message) { ws_.write(nio::asio::buffer(message)); }
  nio::beast::error_code try_send(const std::vector<uint8_t>& message) {
    nio::beast::error_code ec;
    ws_.write(nio::asio::buffer(message), ec);
    return ec;
  }

  // The next message, or nullopt when the connection closed (then close_code() tells why).
  std::optional<std::vector<uint8_t>> read() {
    nio::beast::flat_buffer buf;
    nio::beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(buf.cdata().data());
    return std::vector<uint8_t>(p, p + buf.size());
  }
  uint16_t close_code() const { return ws_.reason().code; }
  std::string close_reason() const { return std::string(ws_.reason().reason.data(), ws_.reason().reason.size()); }

 private:
  nio::asio::io_context io_;
  nio::websocket::stream<nio::tcp::socket> ws_;
};

// GET over plain HTTP; returns the status and body.
inline std::pair<int, std::string> http_get(uint16_t port, const std::string& target) {
  nio::asio::io_context io;
  nio::tcp::socket sock(io);
  sock.connect(nio::tcp::endpoint(nio::asio::ip::make_address("127.0.0.1"), port));
  nio::http::request<nio::http::empty_body> req(nio::http::verb::get, target, 11);
  req.set(nio::http::field::host, "127.0.0.1");
  nio::http::write(sock, req);
  nio::beast::flat_buffer buf;
  nio::http::response<nio::http::string_body> res;
  nio::http::read(sock, buf, res);
  return {res.result_int(), res.body()};
}

}  // namespace relay_test

// One socket of the relay: its HTTP request, then either a plain HTTP answer
// (/healthz, /metrics, a file of the web folder, a 429 over the address's rate)
// or a WebSocket connection whose reads go to the core and whose frames queue
// for writing. Lives on its Worker's thread; private to relay/server.
#pragma once
#include "relay/server/server_impl.h"  // first: it includes beast.h

#include <deque>

namespace arena::relay {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // How long a plain HTTP request over its address's rate waits for its 429.
  static constexpr Millis kRefusalHold{500};

  // The socket's address has been counted in sockets_by_address (by admit); the session counts it out.
  Session(Worker& worker, tcp::socket socket, std::string address);
  ~Session();

  void start();

  // Queues one frame; a connection whose queue is over its bound is dropped,
  // since waiting for it would hold back nothing but memory. Frames leave in the
  // order they were queued, which is the order the relay accepted what caused them.
  // An urgent frame (the answer to the message being handled) leaves as that
  // message's handling ends: its sender waits for it, and holding it would add the
  // window to every round trip. The others wait for the end of the flush window,
  // together with whatever else reaches the connection meanwhile; a burst (see
  // ServerImpl::burst_bytes) does not wait.
  void queue(wire::SharedBytes frame, bool urgent);

  // Starts writing what queued up (the urgent list: once the handlers that were ready have run).
  void flush();
  // This session's flush window has ended: what queued up is due.
  void window_ended();

  // Closes with this code and reason once the queued frames are written (or dropped when !flush).
  void begin_close(uint16_t code, std::string_view reason, bool flush);

  // The core knows the connection as `id` (0: the relay is stopping).
  void opened(ConnId id);

  ConnId id() const { return id_; }

 private:
  void on_request(beast::error_code ec);

  void serve_http();

  // The excess over an address's request rate: a fixed answer of a few bytes,
  // written straight to the socket (a fresh socket's buffer always has room for
  // it) a moment later, then the socket closed. The wait is what keeps a flood
  // cheap: a script that sends its next request once the last one is answered
  // gets a few a second, however fast the relay could say no, and the sockets it
  // holds meanwhile count against its own address's connections, no one else's.
  void refuse_http();

  void reply(http::status status, const char* type, std::string body);

  void on_accept(beast::error_code ec);

  void going_away();

  void read();

  void on_read(beast::error_code ec);

  // Writes what is due: now, or as the write in flight completes.
  void write_due();
  // Moves what is pending into one message and writes it.
  void write_next();
  // The buffer list of the message in flight: its frames' bytes as they stand, in order.
  // The one place that lays out a message; a header before the frames goes here.
  void message_buffers();

  void do_close();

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
  size_t slot_ = 0;  // which of its thread's window phases it ends its windows at (see Worker::hold)
  bool in_core_ = false;
  std::deque<wire::SharedBytes> pending_;
  std::vector<wire::SharedBytes> in_flight_;
  std::vector<asio::const_buffer> buffers_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool held_ = false;        // in the flush window's list
  bool urgent_due_ = false;  // in the list flushed as the dispatch ends
  bool write_due_ = false;   // what is pending goes out as the write in flight completes
  bool closing_ = false;
  bool close_started_ = false;
  websocket::close_reason close_reason_;
  asio::steady_timer close_deadline_;  // from begin_close: writes and close handshake together
};

}  // namespace arena::relay

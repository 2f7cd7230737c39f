// The reference the relay's latency is read against: the plainest Beast
// WebSocket echo there is, a blocking loop in a process of its own. It accepts
// one connection at a time on 127.0.0.1 and writes back every message it reads
// (TCP_NODELAY, binary frames, one reused buffer) until that connection ends,
// then accepts the next.
//
//   bare_echo [PORT]     (0 or none: a free port)
//
// Prints "port N" on its first line once it listens. It ends with its parent
// (the bench that started it), so an interrupted bench leaves none behind.
#include "relay/server/beast.h"  // first: see the note there

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  using namespace arena::net_io;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;  // the parent went before the line above took hold
  const long wanted = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (wanted < 0 || wanted > 65535) {
    std::fprintf(stderr, "usage: %s [PORT]\n", argv[0]);
    return 2;
  }
  asio::io_context io{1};
  beast::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(wanted));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "bare_echo: cannot listen on port %ld: %s\n", wanted, ec.message().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  beast::flat_buffer buf;
  for (;;) {
    tcp::socket s(io);
    acceptor.accept(s, ec);
    if (ec) continue;
    s.set_option(tcp::no_delay(true), ec);
    websocket::stream<tcp::socket> ws(std::move(s));
    ws.binary(true);
    ws.accept(ec);
    while (!ec) {
      buf.clear();
      ws.read(buf, ec);
      if (!ec) ws.write(buf.cdata(), ec);
    }
  }
}

// Bytes per second each client sends and receives in a room of 12 headless bots on the relay.
// Goals: at most 24 KB/s received and 4 KB/s sent per client.
//   bench_room_traffic [--seconds S] [--rich]   (measures S seconds after a 15 s warm-up; default 20;
//   --rich starts every bot with the "test" preference: plenty of resources, full hero rings)
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using testsupport::Child;

namespace {
constexpr int kBots = 12;

// GET /metrics from the relay; the counters by name (labels dropped, values summed).
std::map<std::string, double> metrics(int port) {
  std::map<std::string, double> out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return out;
  }
  const char req[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req, sizeof req - 1);
  std::string body;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t sp = line.rfind(' ');
    if (sp == std::string::npos) continue;
    std::string name = line.substr(0, sp);
    if (const size_t brace = name.find('{'); brace != std::string::npos) name.resize(brace);
    out[name] += std::atof(line.c_str() + sp + 1);
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  bool rich = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rich") == 0) rich = true;
  }

  Child relay({RELAY_BIN, "--listen", "127.0.0.1:0"});
  int port = 0;
  testsupport::eventually(std::chrono::seconds(10), [&] {
    for (const std::string& l : relay.lines())
      if (const auto p = l.find("port="); l.find("listening") != std::string::npos && p != std::string::npos)
        port = std::atoi(l.c_str() + p + 5);
    return port > 0;
  });
  if (port == 0) {
    std::fprintf(stderr, "relay did not start:\n%s\n", relay.output().c_str());
    return 1;
  }
  const std::string server = "ws://127.0.0.1:" + std::to_string(port);
  testsupport::TempDir own("arena-traffic");  // the bots' preferences and data folder
  const std::filesystem::path& dir = own.path();
  if (dir.empty()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  std::vector<std::unique_ptr<Child>> bots;
  const std::string run_for = std::to_string(static_cast<int>(seconds) + 30);
  for (int i = 0; i < kBots; ++i) {
    std::vector<std::string> args{GAME_BIN, "--headless", "--server", server, "--region", "eu", "--room", "1",
                                  "--name", "bot" + std::to_string(i), "--bot", "--seconds", run_for,
                                  "--status-every", "5", "--pref-file", (dir / ("p" + std::to_string(i))).string()};
    if (rich) args.push_back("--test-start");  // the lobby's test start: full hero rings
    bots.push_back(std::make_unique<Child>(args, std::vector<std::string>{"XDG_DATA_HOME=" + dir.string()}));
  }
  auto drain = [&] { for (auto& b : bots) b->lines(); relay.lines(); };
  auto wait = [&](double s) {
    const auto end = testsupport::Clock::now() + std::chrono::duration<double>(s);
    while (testsupport::Clock::now() < end) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  wait(22);  // through the start screen and lobby: everyone joined, commanders and first heroes made
  auto m0 = metrics(port);
  const auto t0 = testsupport::Clock::now();
  wait(seconds);
  auto m1 = metrics(port);
  const double dt = std::chrono::duration<double>(testsupport::Clock::now() - t0).count();

  const double players = m1.count("relay_players") ? m1.at("relay_players") : 0;
  const double in = m1["relay_bytes_in_total"] - m0["relay_bytes_in_total"];     // what clients sent
  const double out = m1["relay_bytes_out_total"] - m0["relay_bytes_out_total"];  // what clients received
  const double per = players > 0 ? players : kBots;
  std::printf("room of %d %sbots (%.0f in the room), %.1f s measured\n", kBots, rich ? "rich " : "", players, dt);
  std::printf("per client: received %.2f KB/s (goal: at most 24), sent %.2f KB/s (goal: at most 4)\n",
              out / per / dt / 1000.0, in / per / dt / 1000.0);
  for (auto& b : bots) b->signal(SIGTERM);
  relay.signal(SIGTERM);
  relay.wait(std::chrono::seconds(10));
  return players == kBots ? 0 : 1;
}

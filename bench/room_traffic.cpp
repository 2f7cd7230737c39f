// Bytes per second each client sends and receives in a room of 12 headless bots on the relay, in
// two rooms one after the other, both with the lobby's test start (plenty of resources) and so the
// world's nodes and monsters and the bots' buildings: bots that recruit 5 heroes each
// (--bot-heroes 5), and rich bots with full hero rings.
// One bot of each room talks to the relay through a tap (traffic_tap.h) that splits its bytes by
// kind, so the floor (the payload) is seen beside the framing, and how much of the streams repeat
// an entity's previous values.
// Goals, per client: at most 8 KB/s received and 2 KB/s sent in the first room, at most 30 KB/s
// received in the rich one.
//   bench_room_traffic [--seconds S] [--rich | --plain]   (measures S seconds after a 22 s warm-up;
//   default 20; --rich or --plain runs that room only). ARENA_GAME_BIN and ARENA_RELAY_BIN name other
//   binaries to measure (an A/B against an earlier build).
#include "bench/traffic_tap.h"
#include "model/contract.h"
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
#include <vector>

using testsupport::Child;

namespace {
// Also the head count the run must reach to exit with 0, and the divisor if the relay reports no
// players.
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
    const double value = std::atof(line.c_str() + sp + 1);
    if (name.rfind("relay_refusals_total{", 0) == 0) out[name] += value;  // by reason too
    if (const size_t brace = name.find('{'); brace != std::string::npos) name.resize(brace);
    out[name] += value;
  }
  return out;
}

std::string binary(const char* env, const char* built) {
  const char* v = std::getenv(env);
  return v && *v ? v : built;
}

struct RoomResult {
  double players = 0;
  double seconds = 0;
  double received = 0;  // per client, bytes per second
  double sent = 0;
  double heroes = 0;                    // per bot, mean of the bots' last status lines
  double refusals = 0;                  // what the relay refused the room, a minute
  std::string refusal_reasons;          // " Reason count" for each reason that was refused
  bench::Split tap_received, tap_sent;  // the tapped bot's, bytes per second
};

// The number after "key": in a status line, or -1.
double field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 3);
}

bool run_room(bool rich, double seconds, RoomResult& r) {
  Child relay({binary("ARENA_RELAY_BIN", RELAY_BIN), "--listen", "127.0.0.1:0"});
  int port = 0;
  testsupport::eventually(std::chrono::seconds(10), [&] {
    for (const std::string& l : relay.lines())
      if (const auto p = l.find("port="); l.find("listening") != std::string::npos && p != std::string::npos)
        port = std::atoi(l.c_str() + p + 5);
    return port > 0;
  });
  if (port == 0) {
    std::fprintf(stderr, "relay did not start:\n%s\n", relay.output().c_str());
    return false;
  }
  bench::Tap tap(port);
  if (tap.port() == 0) {
    std::fprintf(stderr, "cannot open the tap\n");
    return false;
  }
  testsupport::TempDir own("arena-traffic");  // the bots' preferences and data folder
  const std::filesystem::path& dir = own.path();
  if (dir.empty()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return false;
  }
  std::vector<std::unique_ptr<Child>> bots;
  std::vector<double> heroes(kBots, 0);
  const std::string run_for = std::to_string(static_cast<int>(seconds) + 30);
  for (int i = 0; i < kBots; ++i) {
    const int via = i == 0 ? tap.port() : port;
    std::vector<std::string> args{binary("ARENA_GAME_BIN", GAME_BIN),
                                  "--headless",
                                  "--server",
                                  "ws://127.0.0.1:" + std::to_string(via),
                                  "--region",
                                  region::kEu,
                                  "--room",
                                  "1",
                                  "--name",
                                  "bot" + std::to_string(i),
                                  "--bot",
                                  "--seconds",
                                  run_for,
                                  "--status-every",
                                  "5",
                                  "--pref-file",
                                  (dir / ("p" + std::to_string(i))).string()};
    args.push_back("--test-start");  // the lobby's test start: resources for every recruit
    if (!rich) {
      args.push_back("--bot-heroes");
      args.push_back("5");
    }
    bots.push_back(std::make_unique<Child>(args, std::vector<std::string>{"XDG_DATA_HOME=" + dir.string()}));
  }
  auto drain = [&] {
    for (size_t i = 0; i < bots.size(); ++i)
      for (const std::string& l : bots[i]->lines())
        if (const double h = field(l, "heroes"); h >= 0) heroes[i] = h;
    relay.lines();
  };
  auto wait = [&](double s) {
    const auto end = testsupport::Clock::now() + std::chrono::duration<double>(s);
    while (testsupport::Clock::now() < end) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  wait(22);  // through the start screen and lobby: everyone joined, commanders and first heroes made
  auto m0 = metrics(port);
  const bench::Split r0 = tap.received(), s0 = tap.sent();
  const auto t0 = testsupport::Clock::now();
  wait(seconds);
  auto m1 = metrics(port);
  const bench::Split r1 = tap.received(), s1 = tap.sent();
  const double dt = std::chrono::duration<double>(testsupport::Clock::now() - t0).count();

  r.players = m1.count("relay_players") ? m1.at("relay_players") : 0;
  r.seconds = dt;
  const double per = r.players > 0 ? r.players : kBots;
  r.received = (m1["relay_bytes_out_total"] - m0["relay_bytes_out_total"]) / per / dt;  // what clients received
  r.sent = (m1["relay_bytes_in_total"] - m0["relay_bytes_in_total"]) / per / dt;        // what clients sent
  r.heroes = 0;
  for (double h : heroes) r.heroes += h / kBots;
  // What the relay refused the honest bots, a minute, by reason.
  r.refusals = (m1["relay_refusals_total"] - m0["relay_refusals_total"]) * 60 / dt;
  for (const auto& [name, v] : m1)
    if (name.rfind("relay_refusals_total{", 0) == 0 && v - m0[name] > 0)
      r.refusal_reasons += " " + name.substr(name.find('"') + 1, name.rfind('"') - name.find('"') - 1) + " " +
                           std::to_string(static_cast<long>(v - m0[name]));
  r.tap_received = r1 - r0;
  r.tap_sent = s1 - s0;
  for (bench::Split* t : {&r.tap_received, &r.tap_sent}) {
    for (auto& b : t->bytes) b /= dt;
    t->frames /= dt;
    t->items /= dt;
    t->unchanged /= dt;
  }
  for (auto& b : bots) b->signal(SIGTERM);
  for (auto& b : bots) b->wait(std::chrono::seconds(10));
  relay.signal(SIGTERM);
  relay.wait(std::chrono::seconds(10));
  return r.players == kBots;
}

void print_room(const char* title, const RoomResult& r) {
  std::printf("%s: %d bots (%.0f in the room), %.1f heroes per bot, %.1f s measured\n", title, kBots, r.players,
              r.heroes, r.seconds);
  std::printf("  per client: received %.2f KB/s, sent %.2f KB/s\n", r.received / 1000, r.sent / 1000);
  std::printf("  relay refusals: %.1f a minute for the room (%s )\n", r.refusals,
              r.refusal_reasons.empty() ? " none" : r.refusal_reasons.c_str());
  std::printf("  one client by kind, KB/s        received      sent\n");
  for (size_t k = 0; k < bench::kKinds; ++k)
    std::printf("    %-36s %8.2f  %8.2f\n", bench::kind_name(static_cast<bench::Kind>(k)),
                r.tap_received.bytes[k] / 1000, r.tap_sent.bytes[k] / 1000);
  std::printf("    %-36s %8.2f  %8.2f\n", "all", r.tap_received.total() / 1000, r.tap_sent.total() / 1000);
  std::printf("    %-36s %8.2f  %8.2f\n", "  of the streams: same as the last", r.tap_received.unchanged / 1000,
              r.tap_sent.unchanged / 1000);
  std::printf("    %-36s %8.1f  %8.1f\n", "frames per second", r.tap_received.frames, r.tap_sent.frames);
  std::printf("    %-36s %8.1f  %8.1f\n", "events / operations per second", r.tap_received.items, r.tap_sent.items);
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  bool plain = true, rich = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rich") == 0) plain = false;
    if (std::strcmp(argv[i], "--plain") == 0) rich = false;
  }
  bool ok = true;
  RoomResult a, b;
  if (plain) {
    ok &= run_room(false, seconds, a);
    print_room("room of bots, 5 heroes each", a);
  }
  if (rich) {
    ok &= run_room(true, seconds, b);
    print_room("room of rich bots", b);
  }
  if (plain) {
    std::printf("received_KBps_per_client = %.2f (goal: at most 8)\n", a.received / 1000);
    std::printf("sent_KBps_per_client = %.2f (goal: at most 2)\n", a.sent / 1000);
  }
  if (rich) std::printf("received_KBps_per_client_full_rings = %.2f (goal: at most 30)\n", b.received / 1000);
  // An honest room meets next to no refusals: what it is refused is a race between its own clients.
  if (plain) std::printf("refusals_per_minute_12_bots = %.1f (goal: at most 10)\n", a.refusals);
  if (rich) std::printf("refusals_per_minute_12_rich_bots = %.1f (goal: at most 10)\n", b.refusals);
  return ok ? 0 : 1;
}

// build/bin/relay: the room-based relay every game client plays on.
//
//   relay --listen 127.0.0.1:7350 [--config relay.json] [--rules rules.json] [--region eu --region us ...]
//         [--web build-web] [--threads N]
//
// --threads N (or "threads" in the config file; 1 to 64, default 1) serves the
// sockets on N threads; the lobbies and rooms stay on the first.
//
// With --web (or "web" in the config file) the files of that folder, the game's
// web build, are served on the same port, so a browser needs nothing else.
//
// Prints a line containing "listening" with the actual port once it accepts
// connections; SIGTERM (or SIGINT) closes every connection with a reason and exits 0.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "relay/core/config.h"
#include "relay/core/rules.h"
#include "relay/server/server.h"
#include "relay/server/static_files.h"

namespace {

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// "host:port", port 0 meaning any free port.
bool split_listen(const std::string& listen, std::string* host, uint16_t* port) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string p = listen.substr(colon + 1);
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long n = std::stoul(p);
  if (n > 65535) return false;
  *host = listen.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  *port = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"arena relay: lobbies and rooms for the game's clients"};
  std::string listen = "127.0.0.1:7350";
  std::string config_path;
  std::string rules_path = std::string(ARENA_DEFAULT_ASSETS) + "/relay/rules.json";
  std::vector<std::string> regions;
  std::string log_level = "info";
  std::string web;
  int threads = 1;
  app.add_option("--listen", listen, "host:port to serve WebSockets, /healthz and /metrics on (port 0: any free port)");
  app.add_option("--config", config_path, "JSON file with regions and limits");
  app.add_option("--rules", rules_path, "JSON file with the game's transfer rules");
  app.add_option("--region", regions, "region served (repeatable; overrides the config file)");
  auto* web_option = app.add_option("--web", web, "folder of files (the game's web build) served over HTTP on the same port; overrides the config file");
  auto* threads_option = app.add_option("--threads", threads, "I/O threads serving the sockets (1 to 64; the lobbies and rooms run on the first); overrides the config file")
                             ->check(CLI::Range(arena::relay::kMinThreads, arena::relay::kMaxThreads));
  app.add_option("--log-level", log_level, "trace, debug, info, warn, error")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error"}));
  CLI11_PARSE(app, argc, argv);

  auto logger = spdlog::stdout_logger_mt("relay");
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e level=%l %v");
  logger->set_level(spdlog::level::from_str(log_level));
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);

  arena::relay::Config config;
  if (!config_path.empty()) {
    std::string text, error;
    if (!read_file(config_path, &text)) {
      spdlog::error("event=config_failed path=\"{}\" error=\"cannot read\"", config_path);
      return 2;
    }
    auto parsed = arena::relay::parse_config(text, &error);
    if (!parsed) {
      spdlog::error("event=config_failed path=\"{}\" error=\"{}\"", config_path, error);
      return 2;
    }
    config = std::move(*parsed);
  }
  if (!regions.empty()) {
    std::string why;
    if (!arena::relay::check_regions(regions, config.limits, &why)) {
      spdlog::error("event=config_failed option=--region error=\"{}\"", why);
      return 2;
    }
    config.regions = regions;
  }
  if (web_option->count() > 0) config.web = web;
  if (threads_option->count() > 0) config.threads = threads;
  if (!config.web.empty()) {
    // An operator who names a folder expects it served: a typo fails here, not as 404s later.
    std::string why;
    auto root = arena::relay::web::open_root(config.web, &why);
    if (!root) {
      spdlog::error("event=web_failed path=\"{}\" error=\"{}\"", config.web, why);
      return 2;
    }
    config.web = *root;
  }

  std::string rules_text, error;
  if (!read_file(rules_path, &rules_text)) {
    spdlog::error("event=rules_failed path=\"{}\" error=\"cannot read\"", rules_path);
    return 2;
  }
  auto rules = arena::relay::Rules::parse(rules_text, &error);
  if (!rules) {
    spdlog::error("event=rules_failed path=\"{}\" error=\"{}\"", rules_path, error);
    return 2;
  }

  std::string host;
  uint16_t port = 0;
  if (!split_listen(listen, &host, &port)) {
    spdlog::error("event=bad_listen value=\"{}\" expected=host:port", listen);
    return 2;
  }
  std::string served;
  for (const auto& r : config.regions) served += (served.empty() ? "" : ",") + r;
  const std::string web_root = config.web;

  arena::relay::Server server(std::move(config), std::move(*rules));
  auto bound = server.listen(host, port, &error);
  if (!bound) {
    spdlog::error("event=listen_failed error=\"{}\"", error);
    return 1;
  }
  server.stop_on_signals();
  spdlog::info("event=listening host={} port={} regions={} web=\"{}\" threads={}", host, *bound, served, web_root,
               server.threads());
  server.run();
  spdlog::info("event=exit code=0");
  return 0;
}

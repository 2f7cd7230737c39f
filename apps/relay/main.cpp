// build/bin/relay: the room-based relay every game client plays on.
//
//   relay --listen 127.0.0.1:7350 [--config relay.json] [--rules rules.json] [--region eu --region us ...]
//         [--web build-web] [--threads N] [--flush-ms MS]
//
// --threads N (or "threads" in the config file; 1 to 64, default 1) serves the
// sockets on N threads; the lobbies and rooms stay on the first.
//
// --flush-ms MS (or "flush_ms" in the config file; 0 to 33, default 33) is the
// flush window: each connection gets at most one message per window with
// everything the relay accepted for it meanwhile; 0 sends at once.
//
// With --web (or "web" in the config file) the files of that folder, the game's
// web build, are served on the same port, so a browser needs nothing else.
//
// Prints a line containing "listening" with the actual port once it accepts
// connections; SIGTERM (or SIGINT) closes every connection with a reason and exits 0.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "relay/core/config.h"
#include "relay/core/rules.h"
#include "relay/server/server.h"
#include "relay/server/static_files.h"

namespace {

// Reads the whole file in binary mode, so line ends are not translated. If it cannot be opened,
// *text is left untouched.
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
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:7350" gives host "[::1]" and port
  // text "7350".
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string p = listen.substr(colon + 1);
  // One to five digits mean that stoul can neither throw nor overflow. "99999" still passes here
  // and is refused by the range check that follows.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long n = std::stoul(p);
  if (n > 65535) return false;
  *host = listen.substr(0, colon);
  // The brackets serve to separate address from port, so "[::1]" is passed on as "::1".
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  *port = static_cast<uint16_t>(n);
  return true;
}

// The command line as given; the `_option`s tell whether those were.
struct Options {
  std::string listen = "127.0.0.1:7350";
  std::string config_path;
  std::string rules_path = std::string(ARENA_DEFAULT_ASSETS) + "/relay/rules.json";
  std::vector<std::string> regions;
  std::string log_level = "info";
  std::string web;
  int threads = 1;
  int64_t flush_ms = 0;
  CLI::Option* web_option = nullptr;
  CLI::Option* threads_option = nullptr;
  CLI::Option* flush_option = nullptr;
};

void add_options(CLI::App& app, Options& o) {
  app.add_option("--listen", o.listen,
                 "host:port to serve WebSockets, /healthz and /metrics on (port 0: any free port)");
  app.add_option("--config", o.config_path, "JSON file with regions and limits");
  app.add_option("--rules", o.rules_path, "JSON file with the game's transfer rules");
  app.add_option("--region", o.regions, "region served (repeatable; overrides the config file)");
  o.web_option = app.add_option(
      "--web", o.web,
      "folder of files (the game's web build) served over HTTP on the same port; overrides the config file");
  o.threads_option =
      app.add_option(
             "--threads", o.threads,
             "I/O threads serving the sockets (1 to 64; the lobbies and rooms run on the first); overrides the config file")
          ->check(CLI::Range(arena::relay::kMinThreads, arena::relay::kMaxThreads));
  // Checked by the relay rather than CLI11, so that a bad value is refused with the config file's words.
  o.flush_option = app.add_option("--flush-ms", o.flush_ms,
                                  "flush window in milliseconds (0 to 33; 0: send at once); overrides the config file");
  app.add_option("--log-level", o.log_level, "trace, debug, info, warn, error")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error"}));
}

void start_logging(const std::string& level) {
  auto logger = spdlog::stdout_logger_mt("relay");
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e level=%l %v");
  logger->set_level(spdlog::level::from_str(level));
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

// The config file's settings with the command line's over them; nullopt once why is logged.
std::optional<arena::relay::Config> configure(const Options& o) {
  arena::relay::Config config;
  if (!o.config_path.empty()) {
    std::string text, error;
    if (!read_file(o.config_path, &text)) {
      spdlog::error("event=config_failed path=\"{}\" error=\"cannot read\"", o.config_path);
      return std::nullopt;
    }
    auto parsed = arena::relay::parse_config(text, &error);
    if (!parsed) {
      spdlog::error("event=config_failed path=\"{}\" error=\"{}\"", o.config_path, error);
      return std::nullopt;
    }
    config = std::move(*parsed);
  }
  if (!o.regions.empty()) {
    std::string why;
    if (!arena::relay::check_regions(o.regions, config.limits, &why)) {
      spdlog::error("event=config_failed option=--region error=\"{}\"", why);
      return std::nullopt;
    }
    config.regions = o.regions;
  }
  if (o.web_option->count() > 0) config.web = o.web;
  if (o.threads_option->count() > 0) config.threads = o.threads;
  if (o.flush_option->count() > 0) {
    std::string why;
    if (!arena::relay::check_flush_ms(o.flush_ms, &why)) {
      spdlog::error("event=config_failed option=--flush-ms error=\"{}\"", why);
      return std::nullopt;
    }
    config.flush_ms = arena::relay::Millis(o.flush_ms);
  }
  if (!config.web.empty()) {
    // An operator who names a folder expects it served: a typo fails here, not as 404s later.
    std::string why;
    auto root = arena::relay::web::open_root(config.web, &why);
    if (!root) {
      spdlog::error("event=web_failed path=\"{}\" error=\"{}\"", config.web, why);
      return std::nullopt;
    }
    config.web = *root;
  }
  return config;
}

// The game's transfer rules; nullopt once why is logged.
std::optional<arena::relay::Rules> load_rules(const std::string& path) {
  std::string text, error;
  if (!read_file(path, &text)) {
    spdlog::error("event=rules_failed path=\"{}\" error=\"cannot read\"", path);
    return std::nullopt;
  }
  auto rules = arena::relay::Rules::parse(text, &error);
  if (!rules) spdlog::error("event=rules_failed path=\"{}\" error=\"{}\"", path, error);
  return rules;
}

// Serves until a signal stops the relay; the process's exit code.
int serve(arena::relay::Config config, arena::relay::Rules rules, const std::string& host, uint16_t port) {
  std::string served;
  for (const auto& r : config.regions) served += (served.empty() ? "" : ",") + r;
  const std::string web_root = config.web;

  arena::relay::Server server(std::move(config), std::move(rules));
  std::string error;
  auto bound = server.listen(host, port, &error);
  if (!bound) {
    spdlog::error("event=listen_failed error=\"{}\"", error);
    return 1;
  }
  server.stop_on_signals();
  spdlog::info("event=listening host={} port={} regions={} web=\"{}\" threads={} flush_ms={}", host, *bound, served,
               web_root, server.threads(), server.flush_window().count());
  server.run();
  spdlog::info("event=exit code=0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"arena relay: lobbies and rooms for the game's clients"};
  Options options;
  add_options(app, options);
  CLI11_PARSE(app, argc, argv);
  start_logging(options.log_level);

  auto config = configure(options);
  if (!config) return 2;
  auto rules = load_rules(options.rules_path);
  if (!rules) return 2;
  std::string host;
  uint16_t port = 0;
  if (!split_listen(options.listen, &host, &port)) {
    spdlog::error("event=bad_listen value=\"{}\" expected=host:port", options.listen);
    return 2;
  }
  return serve(std::move(*config), std::move(*rules), host, port);
}

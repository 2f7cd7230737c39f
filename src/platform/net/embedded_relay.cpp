/*
 * Runs a relay server on a background thread, reachable over loopback only. A set server_ marks it
 * as running: start() fills it once the port is bound, and stop() clears it after the thread has
 * ended.
 */
#include "platform/net/embedded_relay.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "relay/server/server.h"

namespace plat::net {

EmbeddedRelay::EmbeddedRelay() = default;

EmbeddedRelay::~EmbeddedRelay() { stop(); }

bool EmbeddedRelay::start(std::string_view rules_json, std::string* error, arena::relay::Config config, uint16_t port) {
  if (server_) return true;
  auto rules = arena::relay::Rules::parse(rules_json, error);
  if (!rules) return false;
  // The game's stdout carries its status lines: the relay in its process logs
  // warnings and errors to stderr only.
  auto log = std::make_shared<spdlog::logger>("relay", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  log->set_level(spdlog::level::warn);
  auto server = std::make_unique<arena::relay::Server>(std::move(config), std::move(*rules), std::move(log));
  auto bound = server->listen("127.0.0.1", port, error);
  if (!bound) return false;
  // Members change only from here on, so a failed parse or bind leaves the object stopped and
  // start() can be tried again.
  port_ = *bound;
  server_ = std::move(server);
  thread_ = std::thread([s = server_.get()] { s->run(); });
  return true;
}

void EmbeddedRelay::stop() {
  if (!server_) return;
  server_->stop("game closing");
  // The thread runs on a bare pointer to the server, so it must finish before the reset.
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

std::string EmbeddedRelay::url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

}  // namespace plat::net

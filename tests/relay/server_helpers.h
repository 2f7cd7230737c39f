// What the tests of the whole relay over sockets ask of it: an event read by a
// raw client, and a figure from its /metrics.
#pragma once
#include "raw_client.h"  // first: brings in Asio

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"

namespace relay_test {

// Reads until an event of this type arrives, at most `messages` messages
// (nullopt: it did not come, or the connection closed).
inline std::optional<Ev> wait_for(RawClient& c, ServerEvent type, int messages = 50) {
  for (int i = 0; i < messages; ++i) {
    auto m = c.read();
    if (!m) return std::nullopt;
    for (const auto& e : decode({*m}))
      if (e.type == type) return e;
  }
  return std::nullopt;
}

// One gauge or counter from the relay's /metrics ("relay_sockets",
// "relay_refusals_total{reason=\"X\"}"); -1 if absent.
inline long relay_metric(uint16_t port, const std::string& name) {
  const auto text = http_get(port, "/metrics").second;
  const auto at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 2);
}

// Waits (up to 10 s) until `name` reads `value`; returns the last reading.
inline long await_relay_metric(uint16_t port, const std::string& name, long value) {
  long seen = relay_metric(port, name);
  for (int i = 0; i < 500 && seen != value; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = relay_metric(port, name);
  }
  return seen;
}

}  // namespace relay_test

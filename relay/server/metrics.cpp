// The relay's /metrics: its counters and gauges as Prometheus text, read on the core's thread.
#include <sstream>

#include "relay/server/server_impl.h"

namespace arena::relay {

// Builds the whole text in one pass from the workers' counters, the core's statistics and the
// server's own counts, then appends what the file server reports.
std::string ServerImpl::metrics() const {
  std::ostringstream out;
  // Writes only the two header lines. The samples after each call repeat the name by hand, and the
  // two spellings must match for a scraper to join them.
  auto metric = [&](const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  };
  // Each worker counts for itself, so the totals are summed here. Relaxed loads are enough because
  // no other data is read on the strength of these numbers; a total may miss an increment made
  // during the loop.
  uint64_t messages_out = 0, slow_disconnects = 0, too_big = 0;
  for (const auto& w : workers) {
    messages_out += w->messages_out.load(std::memory_order_relaxed);
    slow_disconnects += w->slow_disconnects.load(std::memory_order_relaxed);
    too_big += w->too_big.load(std::memory_order_relaxed);
  }
  const auto& st = core.stats();
  metric("relay_connections", "gauge", "Open WebSocket connections.");
  out << "relay_connections " << core.connections() << '\n';
  metric("relay_sockets", "gauge", "Open sockets: WebSocket connections, handshakes, closes and HTTP requests.");
  out << "relay_sockets " << live_sessions.load() << '\n';
  metric("relay_io_threads", "gauge", "Threads serving the sockets (the core runs on the first).");
  out << "relay_io_threads " << workers.size() << '\n';
  metric("relay_io_thread_connections", "gauge", "Open WebSocket connections per I/O thread.");
  for (const auto& w : workers)
    out << "relay_io_thread_connections{thread=\"" << w->index << "\"} "
        << (threaded ? w->connections : core.connections()) << '\n';
  metric(
      "relay_flush_window_ms", "gauge",
      "How long what the relay sends a connection may wait to leave in one message with the rest (0: sent at once).");
  // count() drops the unit, so the name's _ms holds only while flush_window is kept in
  // milliseconds.
  out << "relay_flush_window_ms " << flush_window.count() << '\n';
  // Read once, so the three gauges below describe the same moment. They loop separately because
  // the text format keeps a metric's samples together under its header: with two regions, two
  // relay_rooms lines come before the first relay_players line.
  const auto regions = core.region_stats();
  metric("relay_rooms", "gauge", "Rooms per region.");
  for (const auto& r : regions) out << "relay_rooms{region=\"" << r.region << "\"} " << r.rooms << '\n';
  metric("relay_players", "gauge", "Players in rooms per region.");
  for (const auto& r : regions) out << "relay_players{region=\"" << r.region << "\"} " << r.players << '\n';
  metric("relay_lobby_clients", "gauge", "Connections in the lobby per region.");
  for (const auto& r : regions) out << "relay_lobby_clients{region=\"" << r.region << "\"} " << r.lobby_clients << '\n';
  metric("relay_messages_in_total", "counter", "WebSocket messages received.");
  out << "relay_messages_in_total " << st.messages_in << '\n';
  metric("relay_frames_in_total", "counter", "Frames received that passed the reader.");
  out << "relay_frames_in_total " << st.frames_in << '\n';
  metric("relay_bytes_in_total", "counter", "Bytes of WebSocket messages received.");
  out << "relay_bytes_in_total " << st.bytes_in << '\n';
  metric("relay_frames_out_total", "counter", "Frames sent, counted per recipient.");
  out << "relay_frames_out_total " << st.frames_out << '\n';
  metric("relay_bytes_out_total", "counter", "Bytes of frames sent, counted per recipient.");
  out << "relay_bytes_out_total " << st.bytes_out << '\n';
  metric("relay_messages_out_total", "counter", "WebSocket messages written (each holds one or more frames).");
  out << "relay_messages_out_total " << messages_out << '\n';
  metric("relay_connections_accepted_total", "counter", "WebSocket connections accepted.");
  out << "relay_connections_accepted_total " << accepted << '\n';
  metric("relay_accept_failures_total", "counter",
         "Accepts that failed (descriptors or buffers short); each is retried after a pause.");
  out << "relay_accept_failures_total " << accept_failures << '\n';
  metric("relay_slow_disconnects_total", "counter", "Connections dropped because their send queue was full.");
  out << "relay_slow_disconnects_total " << slow_disconnects << '\n';
  // The loop and the two samples after it share this header, so no other metric may be started
  // between them.
  metric(
      "relay_refusals_total", "counter",
      "Operations or frames the relay did not apply, sockets it closed at accept and HTTP requests it answered 429, by reason.");
  // The index is the Refusal's numeric value; 0 gets no sample. A reason with no refusals still
  // gets a line with 0, so its series exists from the first scrape.
  for (size_t i = 1; i < kRefusalKinds; ++i) {
    const auto why = static_cast<wire::Refusal>(i);
    // For this reason the workers' sum takes the place of the core's slot and is not added to it.
    const uint64_t n = why == wire::Refusal::MessageTooLarge ? too_big : st.refusals[i];
    out << "relay_refusals_total{reason=\"" << wire::refusal_name(why) << "\"} " << n << '\n';
  }
  // Refused at accept, before a connection exists to tell: not a wire refusal.
  out << "relay_refusals_total{reason=\"TooManyConnections\"} " << too_many_connections << '\n';
  // Plain HTTP requests over their address's rate, answered 429.
  out << "relay_refusals_total{reason=\"HttpRequestRate\"} " << http_rate_refused.load(std::memory_order_relaxed)
      << '\n';
  // Appended as it comes, so it must bring its own headers and line ends.
  out << files->metrics();
  return out.str();
}

// Runs metrics() directly on the calling thread, so the caller must already be on the core's.
std::string Server::metrics_text() const { return impl_->metrics(); }

}  // namespace arena::relay

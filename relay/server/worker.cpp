// Worker: one I/O thread's side of the relay, its flush window and the
// handovers between its sessions and the core's thread.
#include <cstring>

#include "relay/server/session.h"

namespace arena::relay {

void Worker::flush_later(std::shared_ptr<Session> s) {
  dirty.push_back(std::move(s));
  if (dispatching > 0 || flush_posted) return;
  flush_posted = true;
  asio::post(io, [this] {
    flush_posted = false;
    flush_dirty();
  });
}

void Worker::flush_dirty() {
  // Swapped with a kept vector, so that neither list allocates once it has grown.
  flushing.swap(dirty);
  for (auto& session : flushing) session->flush();
  flushing.clear();
}

void Worker::hold(std::shared_ptr<Session> s) {
  held[s->slot_ % server.flush_slots].push_back(std::move(s));
  ++held_sessions;
  if (window_armed) return;
  // The first tick from now: the ticks that passed while nothing waited had nothing to end.
  next_tick = static_cast<uint64_t>((Clock::now() - grid_start) / server.slot_period) + 1;
  arm_window();
}

void Worker::arm_window() {
  window_armed = true;
  window_timer.expires_at(grid_start + server.slot_period * next_tick);
  window_timer.async_wait([this](beast::error_code ec) {
    if (!ec) end_windows();
  });
}

void Worker::end_windows() {
  window_armed = false;
  const auto now = Clock::now();
  // A late wake ends every slot whose tick has passed, each once.
  for (size_t n = 0; n < server.flush_slots && grid_start + server.slot_period * next_tick <= now; ++n, ++next_tick) {
    // Swapped with a kept vector, as in flush_dirty.
    window_ending.swap(held[next_tick % server.flush_slots]);
    held_sessions -= window_ending.size();
    for (auto& session : window_ending) session->window_ended();
    window_ending.clear();
  }
  if (held_sessions > 0) arm_window();
}

void Worker::forget(ConnId id, bool broken) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second->in_core_ = false;
  sessions.erase(it);
  if (server.threaded)
    to_core({broken ? CoreEvent::Kind::Lost : CoreEvent::Kind::Closed, id, 0, 0, nullptr}, {});
  else if (broken)
    server.core.lost(id, Clock::now());
  else
    server.core.closed(id, Clock::now());
}

void Worker::to_core(CoreEvent e, std::span<const uint8_t> bytes) {
  bool post = false;
  {
    const std::lock_guard<std::mutex> lock(inbox_mutex);
    // Each message starts on a 16-byte boundary, as a buffer of its own would.
    e.offset = (inbox_bytes.size() + 15) & ~size_t{15};
    e.size = bytes.size();
    inbox_bytes.resize(e.offset + e.size);
    if (!bytes.empty()) std::memcpy(inbox_bytes.data() + e.offset, bytes.data(), bytes.size());
    inbox.push_back(std::move(e));
    post = !inbox_posted;
    inbox_posted = true;
  }
  if (post) asio::post(server.io, [this] { server.drain(*this); });
}

void Worker::deliver() {
  {
    const std::lock_guard<std::mutex> lock(mailbox_mutex);
    delivering.swap(mailbox);
    mailbox_posted = false;
  }
  ++dispatching;
  for (auto& d : delivering) {
    if (d.kind == Delivery::Kind::Opened) {
      d.session->opened(d.conn);
      continue;
    }
    auto it = sessions.find(d.conn);
    if (it == sessions.end()) continue;
    if (d.kind == Delivery::Kind::Close) {
      auto session = std::move(it->second);
      session->in_core_ = false;  // the core has already forgotten it
      sessions.erase(it);
      session->begin_close(d.code, d.reason, true);
    } else {
      it->second->queue(std::move(d.frame), d.kind == Delivery::Kind::SendUrgent);
    }
  }
  --dispatching;
  delivering.clear();
  flush_dirty();
}

}  // namespace arena::relay

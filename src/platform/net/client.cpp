// The connection: connecting, the keep-alive, sending at the send rate, dispatching what was
// received, the lobby, scenes and settings. (Taking events in is in client_receive.cpp, applying
// them in client_events.cpp, the room's players and entities in client_room.cpp.)
#include "platform/net/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/net/client_parts.h"

namespace plat::net {

namespace cc = arena::wire::close_code;
namespace ops = arena::wire::ops;

const char* state_name(State s) {
  switch (s) {
    case State::Disconnected: return "Disconnected";
    case State::Connecting: return "Connecting";
    case State::Authenticating: return "Authenticating";
    case State::JoinedLobby: return "JoinedLobby";
    case State::Joining: return "Joining";
    case State::Joined: return "Joined";
    case State::Leaving: return "Leaving";
    case State::Disconnecting: return "Disconnecting";
    case State::Reconnecting: return "Reconnecting";
  }
  return "Unknown";
}

const char* cause_name(Cause c) {
  switch (c) {
    case Cause::None: return "None";
    case Cause::InvalidAddress: return "InvalidAddress";
    case Cause::ConnectFailed: return "ConnectFailed";
    case Cause::InvalidRegion: return "InvalidRegion";
    case Cause::ProtocolMismatch: return "ProtocolMismatch";
    case Cause::ClientTimeout: return "ClientTimeout";
    case Cause::ServerTimeout: return "ServerTimeout";
    case Cause::BackgroundTimeout: return "BackgroundTimeout";
    case Cause::SlowClient: return "SlowClient";
    case Cause::MessageTooLarge: return "MessageTooLarge";
    case Cause::PolicyViolation: return "PolicyViolation";
    case Cause::ServerShutdown: return "ServerShutdown";
    case Cause::ServerClosed: return "ServerClosed";
    case Cause::ConnectionLost: return "ConnectionLost";
    case Cause::DisconnectByClient: return "DisconnectByClient";
  }
  return "Unknown";
}

const Value& Player::property(std::string_view key) const {
  // The result is a reference, so a missing key needs a null value that outlives the call.
  static const Value null;
  auto it = properties.find(key);
  return it == properties.end() ? null : it->second;
}

using client_detail::seconds;
using client_detail::stamp_of;

Client::Client(TransportFactory transports, RegionMap regions)
    : transports_(std::move(transports)), regions_(std::move(regions)), events_(std::make_unique<Events>()) {
  conn_.out = std::make_unique<Out>();
  log_ = [](LogLevel level, std::string_view text) {
    if (level == LogLevel::Info) return;
    std::fprintf(stderr, "net %s: %.*s\n", level == LogLevel::Error ? "error" : "warning",
                 static_cast<int>(text.size()), text.data());
  };
}

Client::~Client() {
  if (conn_.transport) conn_.transport->close();
}

void Client::log(LogLevel level, std::string_view text) const {
  if (log_) log_(level, text);
}

void Client::log_flood(LogLevel level, std::string_view kind, std::string_view text) {
  if (auto line = flood_.note(conn_.now, kind, text)) log(level, *line);
}

// The close takes its place in the queue behind events already received, so the listener sees
// those first. It also waits while a scene load holds the queue.
void Client::queue_closed(Cause cause) {
  Event& ev = events_->push();
  ev.closed = true;
  ev.cause = cause;
}

bool Client::connected() const {
  return conn_.state == State::JoinedLobby || conn_.state == State::Joining || conn_.state == State::Joined ||
         conn_.state == State::Leaving || conn_.state == State::Reconnecting;
}

bool Client::can_send() const {
  return conn_.transport && conn_.welcomed && conn_.state != State::Disconnecting && conn_.state != State::Reconnecting;
}

// ------------------------------------------------------------------ connection

bool Client::connect(std::string_view region, std::string_view app_version) {
  if (conn_.state != State::Disconnected) return false;
  conn_.region = std::string(region);
  conn_.app_version = std::string(app_version);
  conn_.welcomed = conn_.closing_by_client = false;
  const auto address = regions_.address(region);
  auto fail_now = [&](Cause cause) {
    queue_closed(cause);
    conn_.state = State::Connecting;
    return true;
  };
  if (!address || *address == kLocalAddress || !transports_) return fail_now(Cause::InvalidAddress);
  conn_.transport = transports_(*address);
  if (!conn_.transport) return fail_now(Cause::InvalidAddress);
  conn_.out->reset();
  conn_.state = State::Connecting;
  conn_.last_heard = conn_.now;
  return true;
}

void Client::disconnect() {
  if (conn_.state == State::Reconnecting) {
    // No connection to close, or one that is not in the room yet: the seat is given up here.
    if (conn_.transport) conn_.transport->close();
    conn_.transport.reset();
    conn_.closing_by_client = true;
    conn_.state = State::Disconnecting;
    queue_closed(Cause::DisconnectByClient);
    return;
  }
  if (!conn_.transport || conn_.state == State::Disconnecting) return;
  flush();
  conn_.closing_by_client = true;
  conn_.state = State::Disconnecting;
  conn_.transport->close();
}

Cause Client::cause_of_close(uint16_t code) const {
  if (conn_.closing_by_client) return Cause::DisconnectByClient;
  switch (code) {
    case 0: return Cause::ConnectionLost;
    case cc::kGoingAway: return Cause::ServerShutdown;
    case cc::kPolicy: return Cause::PolicyViolation;
    case cc::kTooBig: return Cause::MessageTooLarge;
    case cc::kIdleTimeout: return Cause::ServerTimeout;
    case cc::kBackgroundTimeout: return Cause::BackgroundTimeout;
    case cc::kSlowClient: return Cause::SlowClient;
    case cc::kProtocolMismatch: return Cause::ProtocolMismatch;
    case cc::kInvalidRegion: return Cause::InvalidRegion;
    default: return Cause::ServerClosed;
  }
}

void Client::on_closed(Cause cause) {
  if (may_rejoin(cause)) return begin_reconnect(cause);
  const bool was_welcomed = conn_.welcomed || conn_.state == State::Reconnecting;
  if (conn_.state == State::Reconnecting && cause == Cause::ConnectFailed) cause = conn_.lost_cause;
  conn_.transport.reset();
  conn_.state = State::Disconnected;
  conn_.welcomed = false;
  conn_.closing_by_client = false;
  conn_.in_background = false;
  forget_room();
  conn_.room_list.clear();
  conn_.out->reset();
  Listener& l = listener();
  if (was_welcomed || cause == Cause::DisconnectByClient) {
    log(LogLevel::Info, std::string("disconnected: ") + cause_name(cause));
    l.on_disconnected(cause);
  } else {
    // The game reports the failure to the player in its own words; this is the library's note.
    log(LogLevel::Info, std::string("connection failed: ") + cause_name(cause));
    l.on_connection_failed(cause);
  }
}

// ------------------------------------------------------------------- service

// What the transport has for this client: its opening, the relay's messages, its end.
void Client::take_transport_events() {
  conn_.polled.clear();
  conn_.transport->poll(conn_.polled);
  for (auto& t : conn_.polled) {
    switch (t.kind) {
      case TransportEvent::Kind::Opened: {
        if (conn_.state == State::Reconnecting) {
          send_rejoin();
          break;
        }
        conn_.state = State::Authenticating;
        conn_.last_heard = conn_.now;
        auto& w = conn_.out->w();
        w.add(ops::Hello{conn_.app_version, conn_.region});
        if (!conn_.nickname.empty()) w.add(ops::SetNickname{conn_.nickname});
        conn_.transport->send(w.finish(wire::Side::Client));
        conn_.last_ping = conn_.now;
        break;
      }
      case TransportEvent::Kind::Message:
        conn_.last_heard = conn_.now;
        receive(t.bytes);
        break;
      case TransportEvent::Kind::Closed: {
        Cause cause = t.never_opened ? Cause::ConnectFailed : cause_of_close(t.close_code);
        if (!t.never_opened && conn_.state == State::Authenticating && t.close_code == 0) cause = Cause::ConnectFailed;
        queue_closed(cause);
        break;
      }
    }
  }
}

void Client::service(TimePoint now) {
  check_stall(now);
  conn_.now = now;
  if (!conn_.dying.empty()) bury_dead();
  if (conn_.transport) take_transport_events();
  dispatch();
  if (conn_.state == State::Reconnecting) return service_reconnect();
  if (!conn_.transport) return;

  // Gives up on the connection: it ends here, with the cause reported as a closed event.
  auto give_up = [this](Cause cause) {
    // A link given up on for a reconnection is let go of, not closed: a close reaching the relay
    // would end the seat.
    if (may_rejoin(cause)) {
      let_go();
    } else {
      conn_.transport->close();
      conn_.transport.reset();
    }
    queue_closed(cause);
    dispatch();
  };
  if (conn_.in_background && conn_.now - conn_.background_since > seconds(settings_.background_timeout)) {
    log(LogLevel::Info, "background timeout");
    give_up(Cause::BackgroundTimeout);
    return;
  }
  if (conn_.welcomed && !conn_.in_background && conn_.now - conn_.last_heard > seconds(settings_.client_timeout)) {
    give_up(Cause::ClientTimeout);
    return;
  }
  if (!can_send()) return;
  if (in_room() && conn_.now >= conn_.next_stream) {
    write_streams();
    const auto period = seconds(1.0 / settings_.stream_rate);
    conn_.next_stream += period;
    if (conn_.next_stream <= conn_.now) conn_.next_stream = conn_.now + period;
  }
  if (auto line = flood_.summary(conn_.now)) log(LogLevel::Warn, *line);
  if (conn_.now >= conn_.next_send) {
    // Whatever else goes out: the relay answers only pings, and its answers are what tell this
    // client that the relay is still there.
    flush(conn_.now - conn_.last_ping >= seconds(settings_.ping_interval));
    const auto period = seconds(1.0 / settings_.send_rate);
    conn_.next_send += period;
    if (conn_.next_send <= conn_.now) conn_.next_send = conn_.now + period;
  }
}

void Client::flush(bool keep_alive) {
  if (!conn_.transport) return;
  if (keep_alive || room_.unsettled_unmarked) add_ping();
  if (conn_.out->empty()) return;
  room_.unsent_creates.clear();
  for (auto& f : conn_.out->full) conn_.transport->send(std::move(f));
  conn_.out->full.clear();
  if (!conn_.out->writer.empty()) conn_.transport->send(conn_.out->writer.finish(wire::Side::Client));
}

// Goes after everything queued so far, so its Pong settles the destroys queued before it.
void Client::add_ping() {
  auto& w = conn_.out->w();
  const Ping p{stamp_of(conn_.now), ++conn_.ping_serial};
  w.add(ops::Ping{p.stamp});
  // Bounded: a relay that answers no pings is given up on within the client timeout anyway.
  if (conn_.pings.size() >= 64) conn_.pings.pop_front();
  conn_.pings.push_back(p);
  conn_.last_ping = conn_.now;
  if (room_.unsettled_unmarked) {
    for (auto& [id, u] : room_.unsettled)
      if (u.settled_by == 0) u.settled_by = p.serial;
    room_.unsettled_unmarked = false;
  }
}

void Client::on_pong(uint32_t stamp) {
  // Pongs come in the order of the pings; pings the relay did not answer (a dropped frame) are
  // passed over.
  while (!conn_.pings.empty() && conn_.pings.front().stamp != stamp) conn_.pings.pop_front();
  if (conn_.pings.empty()) return;
  const Ping p = conn_.pings.front();
  conn_.pings.pop_front();
  std::erase_if(room_.unsettled,
                [&](const auto& kv) { return kv.second.settled_by != 0 && kv.second.settled_by <= p.serial; });
}

void Client::dispatch() {
  // An event is applied where it sits and let go after, so a listener that gets here again (by
  // servicing the client or giving up on it) must not apply it a second time: the outer loop
  // goes on with the rest, in order.
  if (dispatching_) return;
  dispatching_ = true;
  // Events wait while a synchronized scene load is under way.
  while (!events_->empty() && !holding_) {
    apply(events_->front());
    events_->pop_front();
  }
  dispatching_ = false;
}

// ----------------------------------------------------------------------- lobby

const std::vector<RoomInfo>& Client::room_list() const {
  static const std::vector<RoomInfo> none;
  return in_lobby() ? conn_.room_list : none;
}

void Client::set_nickname(std::string_view name) {
  conn_.nickname = std::string(name);
  if (!can_send()) return;
  conn_.out->w().add(ops::SetNickname{conn_.nickname});
}

bool Client::join_or_create(std::string_view room, int max_players) {
  if (conn_.state != State::JoinedLobby || !can_send()) return false;
  auto& w = conn_.out->w();
  const auto max = static_cast<uint8_t>(std::clamp(max_players, 1, 255));
  w.add(ops::JoinRoom{room, max});
  forget_room();
  conn_.state = State::Joining;
  return true;
}

bool Client::leave_room() {
  if (conn_.state != State::Joined || !can_send()) return false;
  conn_.out->w().add(ops::LeaveRoom{});
  conn_.state = State::Leaving;
  return true;
}

// ---------------------------------------------------------------------- scenes

void Client::load_scene(std::string_view scene) {
  holding_ = true;
  loading_ = std::string(scene);
  if (settings_.sync_scene_loading && is_master() && can_send()) {
    room_.scene = loading_;
    conn_.out->w().add(ops::LoadScene{scene});
  }
  if (listener_) listener_->on_load_scene(loading_);
}

void Client::scene_loaded() {
  // A call with no load under way changes nothing. Held events are not applied here but by the
  // next dispatch.
  if (!holding_) return;
  holding_ = false;
  scene_ = loading_;
}

// -------------------------------------------------------------------- settings

void Client::set_send_rate(double per_second) { settings_.send_rate = std::clamp(per_second, 1.0, 1000.0); }

// The lower bound keeps the period finite: at 0.1 per second a stream is due every 10 seconds.
void Client::set_stream_rate(double per_second) { settings_.stream_rate = std::clamp(per_second, 0.1, 1000.0); }

void Client::set_background_timeout(double seconds_) {
  settings_.background_timeout = std::max(0.0, seconds_);
  if (conn_.in_background && can_send()) {
    queue_background(true);
    flush();
  }
}

void Client::queue_background(bool on) {
  const auto ms = static_cast<uint32_t>(std::min(settings_.background_timeout, 4.0e6) * 1000.0);
  conn_.out->w().add(ops::Background{on, ms});
}

void Client::set_background(bool in_background, TimePoint now) {
  if (in_background == conn_.in_background) return;
  conn_.now = std::max(conn_.now, now);
  if (in_background) {
    conn_.in_background = true;
    conn_.background_since = conn_.now;
    if (!can_send()) return;
    // The main loop may stop right after this call: tell the relay now.
    queue_background(true);
    flush();
    return;
  }
  conn_.in_background = false;
  if (!conn_.transport) return;
  if (conn_.now - conn_.background_since > seconds(settings_.background_timeout)) {
    log(LogLevel::Info, "background timeout");
    conn_.transport->close();
    conn_.transport.reset();
    queue_closed(Cause::BackgroundTimeout);
    return;
  }
  conn_.last_heard = conn_.now;
  if (!can_send()) return;
  queue_background(false);
  flush();
}

}  // namespace plat::net

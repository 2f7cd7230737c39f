// The connection: connecting, the keep-alive, sending at the send rate, dispatching what was
// received, the lobby, scenes and settings. (Decoding is in client_receive.cpp, the room's players
// and entities in client_room.cpp.)
#include "platform/net/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/net/client_parts.h"

namespace plat::net {

namespace cc = arena::wire::close_code;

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
  static const Value null;
  auto it = properties.find(key);
  return it == properties.end() ? null : it->second;
}

using client_detail::seconds;
using client_detail::stamp_of;

Client::Client(TransportFactory transports, RegionMap regions)
    : transports_(std::move(transports)),
      regions_(std::move(regions)),
      out_(std::make_unique<Out>()),
      events_(std::make_unique<Events>()) {
  log_ = [](LogLevel level, std::string_view text) {
    if (level == LogLevel::Info) return;
    std::fprintf(stderr, "net %s: %.*s\n", level == LogLevel::Error ? "error" : "warning", static_cast<int>(text.size()),
                 text.data());
  };
}

Client::~Client() {
  if (transport_) transport_->close();
}

void Client::log(LogLevel level, std::string_view text) const {
  if (log_) log_(level, text);
}

void Client::log_flood(LogLevel level, std::string_view kind, std::string_view text) {
  if (auto line = flood_.note(now_, kind, text)) log(level, *line);
}

void Client::queue_closed(Cause cause) {
  Event& ev = events_->push();
  ev.closed = true;
  ev.cause = cause;
}

bool Client::connected() const {
  return state_ == State::JoinedLobby || state_ == State::Joining || state_ == State::Joined || state_ == State::Leaving ||
         state_ == State::Reconnecting;
}

bool Client::can_send() const {
  return transport_ && welcomed_ && state_ != State::Disconnecting && state_ != State::Reconnecting;
}

// ------------------------------------------------------------------ connection

bool Client::connect(std::string_view region, std::string_view app_version) {
  if (state_ != State::Disconnected) return false;
  region_ = std::string(region);
  app_version_ = std::string(app_version);
  welcomed_ = closing_by_client_ = false;
  const auto address = regions_.address(region);
  auto fail_now = [&](Cause cause) {
    queue_closed(cause);
    state_ = State::Connecting;
    return true;
  };
  if (!address || *address == kLocalAddress || !transports_) return fail_now(Cause::InvalidAddress);
  transport_ = transports_(*address);
  if (!transport_) return fail_now(Cause::InvalidAddress);
  out_->reset();
  state_ = State::Connecting;
  last_heard_ = now_;
  return true;
}

void Client::disconnect() {
  if (state_ == State::Reconnecting) {
    // No connection to close, or one that is not in the room yet: the seat is given up here.
    if (transport_) transport_->close();
    transport_.reset();
    closing_by_client_ = true;
    state_ = State::Disconnecting;
    queue_closed(Cause::DisconnectByClient);
    return;
  }
  if (!transport_ || state_ == State::Disconnecting) return;
  flush();
  closing_by_client_ = true;
  state_ = State::Disconnecting;
  transport_->close();
}

Cause Client::cause_of_close(uint16_t code) const {
  if (closing_by_client_) return Cause::DisconnectByClient;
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
  const bool was_welcomed = welcomed_ || state_ == State::Reconnecting;
  if (state_ == State::Reconnecting && cause == Cause::ConnectFailed) cause = lost_cause_;
  transport_.reset();
  state_ = State::Disconnected;
  welcomed_ = false;
  closing_by_client_ = false;
  in_background_ = false;
  forget_room();
  room_list_.clear();
  out_->reset();
  Listener& l = listener_ ? *listener_ : null_listener_;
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

void Client::service(TimePoint now) {
  check_stall(now);
  now_ = now;
  if (!dying_.empty()) bury_dead();
  if (transport_) {
    polled_.clear();
    transport_->poll(polled_);
    for (auto& t : polled_) {
      switch (t.kind) {
        case TransportEvent::Kind::Opened: {
          if (state_ == State::Reconnecting) {
            send_rejoin();
            break;
          }
          state_ = State::Authenticating;
          last_heard_ = now_;
          auto& w = out_->w();
          auto hello = wire::CreateHello(w.fb(), w.text(app_version_), w.text(region_));
          w.add_op(ClientOp::Hello, hello.Union());
          if (!nickname_.empty())
            w.add_op(ClientOp::SetNickname, wire::CreateSetNickname(w.fb(), w.text(nickname_)).Union());
          transport_->send(w.finish(wire::Side::Client));
          last_ping_ = now_;
          break;
        }
        case TransportEvent::Kind::Message:
          last_heard_ = now_;
          receive(t.bytes);
          break;
        case TransportEvent::Kind::Closed: {
          Cause cause = t.never_opened ? Cause::ConnectFailed : cause_of_close(t.close_code);
          if (!t.never_opened && state_ == State::Authenticating && t.close_code == 0) cause = Cause::ConnectFailed;
          queue_closed(cause);
          break;
        }
      }
    }
  }
  dispatch();
  if (state_ == State::Reconnecting) return service_reconnect();
  if (!transport_) return;

  // Gives up on the connection: it ends here, with the cause reported as a closed event.
  auto give_up = [this](Cause cause) {
    // A link given up on for a reconnection is let go of, not closed: a close reaching the relay
    // would end the seat.
    if (may_rejoin(cause)) {
      let_go();
    } else {
      transport_->close();
      transport_.reset();
    }
    queue_closed(cause);
    dispatch();
  };
  if (in_background_ && now_ - background_since_ > seconds(settings_.background_timeout)) {
    log(LogLevel::Info, "background timeout");
    give_up(Cause::BackgroundTimeout);
    return;
  }
  if (welcomed_ && !in_background_ && now_ - last_heard_ > seconds(settings_.client_timeout)) {
    give_up(Cause::ClientTimeout);
    return;
  }
  if (!can_send()) return;
  if (in_room() && now_ >= next_stream_) {
    write_streams();
    const auto period = seconds(1.0 / settings_.stream_rate);
    next_stream_ += period;
    if (next_stream_ <= now_) next_stream_ = now_ + period;
  }
  if (auto line = flood_.summary(now_)) log(LogLevel::Warn, *line);
  if (now_ >= next_send_) {
    // Whatever else goes out: the relay answers only pings, and its answers are what tell this
    // client that the relay is still there.
    flush(now_ - last_ping_ >= seconds(settings_.ping_interval));
    const auto period = seconds(1.0 / settings_.send_rate);
    next_send_ += period;
    if (next_send_ <= now_) next_send_ = now_ + period;
  }
}

void Client::flush(bool keep_alive) {
  if (!transport_) return;
  if (keep_alive || unsettled_unmarked_) add_ping();
  if (out_->empty()) return;
  unsent_creates_.clear();
  for (auto& f : out_->full) transport_->send(std::move(f));
  out_->full.clear();
  if (!out_->writer.empty()) transport_->send(out_->writer.finish(wire::Side::Client));
}

// Goes after everything queued so far, so its Pong settles the destroys queued before it.
void Client::add_ping() {
  auto& w = out_->w();
  const Ping p{stamp_of(now_), ++ping_serial_};
  w.add_op(ClientOp::Ping, wire::CreatePing(w.fb(), p.stamp).Union());
  // Bounded: a relay that answers no pings is given up on within the client timeout anyway.
  if (pings_.size() >= 64) pings_.pop_front();
  pings_.push_back(p);
  last_ping_ = now_;
  if (unsettled_unmarked_) {
    for (auto& [id, u] : unsettled_)
      if (u.settled_by == 0) u.settled_by = p.serial;
    unsettled_unmarked_ = false;
  }
}

void Client::on_pong(uint32_t stamp) {
  // Pongs come in the order of the pings; pings the relay did not answer (a dropped frame) are
  // passed over.
  while (!pings_.empty() && pings_.front().stamp != stamp) pings_.pop_front();
  if (pings_.empty()) return;
  const Ping p = pings_.front();
  pings_.pop_front();
  std::erase_if(unsettled_, [&](const auto& kv) { return kv.second.settled_by != 0 && kv.second.settled_by <= p.serial; });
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
  return in_lobby() ? room_list_ : none;
}

void Client::set_nickname(std::string_view name) {
  nickname_ = std::string(name);
  if (!can_send()) return;
  auto& w = out_->w();
  w.add_op(ClientOp::SetNickname, wire::CreateSetNickname(w.fb(), w.text(nickname_)).Union());
}

bool Client::join_or_create(std::string_view room, int max_players) {
  if (state_ != State::JoinedLobby || !can_send()) return false;
  auto& w = out_->w();
  const auto max = static_cast<uint8_t>(std::clamp(max_players, 1, 255));
  w.add_op(ClientOp::JoinRoom, wire::CreateJoinRoom(w.fb(), w.text(room), max).Union());
  forget_room();
  state_ = State::Joining;
  return true;
}

bool Client::leave_room() {
  if (state_ != State::Joined || !can_send()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::LeaveRoom, wire::CreateLeaveRoom(w.fb()).Union());
  state_ = State::Leaving;
  return true;
}

// ---------------------------------------------------------------------- scenes

void Client::load_scene(std::string_view scene) {
  holding_ = true;
  loading_ = std::string(scene);
  if (settings_.sync_scene_loading && is_master() && can_send()) {
    room_scene_ = loading_;
    auto& w = out_->w();
    w.add_op(ClientOp::LoadScene, wire::CreateLoadScene(w.fb(), w.text(scene)).Union());
  }
  if (listener_) listener_->on_load_scene(loading_);
}

void Client::scene_loaded() {
  if (!holding_) return;
  holding_ = false;
  scene_ = loading_;
}

// -------------------------------------------------------------------- settings

void Client::set_send_rate(double per_second) { settings_.send_rate = std::clamp(per_second, 1.0, 1000.0); }

void Client::set_stream_rate(double per_second) { settings_.stream_rate = std::clamp(per_second, 0.1, 1000.0); }

void Client::set_background_timeout(double seconds_) {
  settings_.background_timeout = std::max(0.0, seconds_);
  if (in_background_ && can_send()) {
    queue_background(true);
    flush();
  }
}

void Client::queue_background(bool on) {
  auto& w = out_->w();
  const auto ms = static_cast<uint32_t>(std::min(settings_.background_timeout, 4.0e6) * 1000.0);
  w.add_op(ClientOp::Background, wire::CreateBackground(w.fb(), on, ms).Union());
}

void Client::set_background(bool in_background, TimePoint now) {
  if (in_background == in_background_) return;
  now_ = std::max(now_, now);
  if (in_background) {
    in_background_ = true;
    background_since_ = now_;
    if (!can_send()) return;
    // The main loop may stop right after this call: tell the relay now.
    queue_background(true);
    flush();
    return;
  }
  in_background_ = false;
  if (!transport_) return;
  if (now_ - background_since_ > seconds(settings_.background_timeout)) {
    log(LogLevel::Info, "background timeout");
    transport_->close();
    transport_.reset();
    queue_closed(Cause::BackgroundTimeout);
    return;
  }
  last_heard_ = now_;
  if (!can_send()) return;
  queue_background(false);
  flush();
}

}  // namespace plat::net

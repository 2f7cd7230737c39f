// Back into the seat after the connection broke: new connections with backoff while the relay
// keeps the seat, the Rejoin with the seat's token, and the room as the relay has it now, told to
// the game as the changes it missed.
#include <algorithm>
#include <set>

#include "platform/net/client.h"
#include "platform/net/client_parts.h"

namespace plat::net {

using client_detail::seconds;

namespace {
constexpr double kFirstDelay = 0.1;      // seconds before the second attempt; each one doubles it
constexpr double kLongestDelay = 1.5;    // seconds between attempts at most, before jitter
constexpr double kAttemptTimeout = 3.0;  // seconds an attempt may take to get back into the seat
constexpr double kStall = 5.0;           // seconds between two services that mean the game stood still
}  // namespace

bool Client::may_rejoin(Cause cause) const {
  if (state_ != State::Joined && state_ != State::Reconnecting) return false;
  if (token_.empty() || grace_ <= 0 || closing_by_client_) return false;
  switch (cause) {
    case Cause::ConnectionLost:
    case Cause::ClientTimeout:
    case Cause::ServerTimeout:
    case Cause::SlowClient:
      return true;
    // Attempts that fail while reconnecting; the first break is never one of these.
    case Cause::ConnectFailed:
    case Cause::ServerClosed:
      return state_ == State::Reconnecting;
    default:
      return false;
  }
}

void Client::check_stall(TimePoint now) {
  const TimePoint before = last_service_;
  last_service_ = now;
  if (before == TimePoint{} || now - before <= seconds(kStall)) return;
  if (state_ != State::Joined || in_background_ || !transport_ || !may_rejoin(Cause::ConnectionLost)) return;
  now_ = now;
  log(LogLevel::Info, "the game stood still for " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - before).count()) +
                          " s: back to the seat over a new connection");
  let_go();
  queue_closed(Cause::ConnectionLost);
}

void Client::let_go() {
  if (!transport_) return;
  transport_->abandon();
  dying_.push_back({std::move(transport_), now_});
}

void Client::bury_dead() {
  std::vector<TransportEvent> events;
  std::erase_if(dying_, [&](Dying& d) {
    events.clear();
    d.transport->poll(events);
    const bool ended = std::any_of(events.begin(), events.end(),
                                   [](const TransportEvent& e) { return e.kind == TransportEvent::Kind::Closed; });
    return ended || now_ - d.since > seconds(10);
  });
}

void Client::begin_reconnect(Cause cause) {
  transport_.reset();  // it has ended (or was let go of already)
  welcomed_ = false;
  // What was queued and never sent stays queued: it goes out once the seat is back (the ids it
  // creates with are the seat's still).
  pings_.clear();
  if (state_ != State::Reconnecting) {
    log(LogLevel::Info, std::string("connection lost in the room (") + cause_name(cause) + "): reconnecting");
    state_ = State::Reconnecting;
    lost_cause_ = cause;
    in_background_ = false;
    rejoin_until_ = now_ + seconds(grace_);
    attempts_ = 0;
    next_attempt_ = now_;
    jitter_ ^= static_cast<uint64_t>(now_.time_since_epoch().count()) ^ reinterpret_cast<uintptr_t>(this);
    // Destroys the relay did not settle are decided by the room's state it sends back.
    unsettled_.clear();
    unsettled_unmarked_ = false;
    return;
  }
  // One attempt failed: the next after a backoff with jitter, so the clients of a relay that
  // comes back do not all knock at the same instant.
  const double base = std::min(kLongestDelay, kFirstDelay * static_cast<double>(1 << std::min(attempts_, 8)));
  jitter_ = jitter_ * 6364136223846793005ULL + 1442695040888963407ULL;
  const double spread = 0.5 + 0.5 * static_cast<double>(jitter_ >> 11) / static_cast<double>(1ULL << 53);
  next_attempt_ = now_ + seconds(base * spread);
}

void Client::service_reconnect() {
  if (transport_) {
    // A link that swallows the handshake (a dead route) is given up on, not waited for.
    if (now_ - attempt_started_ > seconds(kAttemptTimeout)) {
      let_go();  // not closed: should the relay have taken its Rejoin, a close would end the seat
      begin_reconnect(Cause::ConnectFailed);
    }
    return;
  }
  if (now_ < next_attempt_) return;
  if (now_ >= rejoin_until_) return end_reconnect(lost_cause_);
  const auto address = regions_.address(region_);
  if (!address || *address == kLocalAddress || !transports_) return end_reconnect(lost_cause_);
  if (before_reconnect_) before_reconnect_();
  ++attempts_;
  attempt_started_ = now_;
  transport_ = transports_(*address);
  if (!transport_) begin_reconnect(Cause::ConnectFailed);
}

void Client::send_rejoin() {
  wire::FrameWriter w(256);  // ahead of what waits in Out
  auto hello = wire::CreateHello(w.fb(), w.text(app_version_), w.text(region_));
  w.add_op(ClientOp::Hello, hello.Union());
  if (!nickname_.empty()) w.add_op(ClientOp::SetNickname, wire::CreateSetNickname(w.fb(), w.text(nickname_)).Union());
  w.add_op(ClientOp::Rejoin, wire::CreateRejoin(w.fb(), w.text(room_name_), w.text(token_)).Union());
  transport_->send(w.finish(wire::Side::Client));
}

void Client::end_reconnect(Cause cause) {
  log(LogLevel::Info, "reconnection given up");
  if (transport_) transport_->close();
  transport_.reset();
  token_.clear();  // on_closed must not take this for another break
  on_closed(cause);
}

void Client::rejoined(Event& ev) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  state_ = State::Joined;
  token_ = std::move(ev.token);
  grace_ = ev.grace_ms / 1000.0;
  last_heard_ = last_ping_ = now_;
  next_stream_ = next_send_ = now_;
  log(LogLevel::Info, "back in the seat after " + std::to_string(attempts_) + " attempt(s)");

  std::map<PlayerNumber, Player> fresh;
  for (auto& p : ev.players) {
    p.is_local = p.number == me_;
    fresh[p.number] = std::move(p);
  }
  // Who left meanwhile, with their clean-up, as if it had been heard.
  std::vector<PlayerNumber> left;
  for (const auto& [n, p] : players_)
    if (!fresh.count(n)) left.push_back(n);
  for (PlayerNumber n : left) {
    clean_up(n);
    const Player gone = std::move(players_.at(n));
    players_.erase(n);
    l.on_player_left(gone);
  }
  // Entities destroyed meanwhile, newest first (and what this client made that the relay never got).
  const std::set<NetId> kept(ev.snapshot.begin(), ev.snapshot.end());
  std::vector<NetId> gone;
  const std::set<NetId> unsent(unsent_creates_.begin(), unsent_creates_.end());
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
    if (!kept.count((*it)->entity.id) && !unsent.count((*it)->entity.id)) gone.push_back((*it)->entity.id);
  for (NetId id : gone)
    if (auto s = take_slot(id)) l.on_destroy(s->entity);
  // Who came, and what changed of those who stayed.
  for (auto& [n, p] : fresh) {
    auto it = players_.find(n);
    if (it == players_.end()) {
      Player& added = players_[n] = std::move(p);
      l.on_player_entered(added);
      continue;
    }
    Player& known = it->second;
    Properties changed;
    for (const auto& [k, v] : p.properties)
      if (known.property(k) != v) changed[k] = v;
    for (const auto& [k, v] : known.properties)
      if (!p.properties.count(k)) changed[k] = Value();
    const bool away_changed = known.away != p.away;
    known.nickname = p.nickname;
    known.properties = std::move(p.properties);
    known.away = p.away;
    if (!changed.empty()) l.on_properties_changed(known, changed);
    if (away_changed) l.on_player_away(known);
  }
  if (master_ != ev.b) {
    master_ = ev.b;
    l.on_master_changed(master_);
  }
  // What this client last streamed may have been lost with the link: everything goes out once more.
  for (auto& s : slots_) s->last_sent.clear();
  // The Created and StreamState events that follow bring the entities this client lacks, the
  // owners that changed and the others' latest states.
}

}  // namespace plat::net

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
  if (conn_.state != State::Joined && conn_.state != State::Reconnecting) return false;
  if (room_.token.empty() || room_.grace <= 0 || conn_.closing_by_client) return false;
  switch (cause) {
    case Cause::ConnectionLost:
    case Cause::ClientTimeout:
    case Cause::ServerTimeout:
    case Cause::SlowClient: return true;
    // Attempts that fail while reconnecting; the first break is never one of these.
    case Cause::ConnectFailed:
    case Cause::ServerClosed: return conn_.state == State::Reconnecting;
    default: return false;
  }
}

void Client::check_stall(TimePoint now) {
  const TimePoint before = conn_.last_service;
  conn_.last_service = now;
  if (before == TimePoint{} || now - before <= seconds(kStall)) return;
  if (conn_.state != State::Joined || conn_.in_background || !conn_.transport || !may_rejoin(Cause::ConnectionLost))
    return;
  conn_.now = now;
  log(LogLevel::Info, "the game stood still for " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - before).count()) +
                          " s: back to the seat over a new connection");
  let_go();
  queue_closed(Cause::ConnectionLost);
}

void Client::let_go() {
  if (!conn_.transport) return;
  conn_.transport->abandon();
  conn_.dying.push_back({std::move(conn_.transport), conn_.now});
}

void Client::bury_dead() {
  std::vector<TransportEvent> events;
  std::erase_if(conn_.dying, [&](Connection::Dying& d) {
    events.clear();
    d.transport->poll(events);
    const bool ended = std::any_of(events.begin(), events.end(),
                                   [](const TransportEvent& e) { return e.kind == TransportEvent::Kind::Closed; });
    return ended || conn_.now - d.since > seconds(10);
  });
}

void Client::begin_reconnect(Cause cause) {
  conn_.transport.reset();  // it has ended (or was let go of already)
  conn_.welcomed = false;
  // What was queued and never sent stays queued: it goes out once the seat is back (the ids it
  // creates with are the seat's still).
  conn_.pings.clear();
  if (conn_.state != State::Reconnecting) {
    log(LogLevel::Info, std::string("connection lost in the room (") + cause_name(cause) + "): reconnecting");
    conn_.state = State::Reconnecting;
    conn_.lost_cause = cause;
    conn_.in_background = false;
    conn_.rejoin_until = conn_.now + seconds(room_.grace);
    conn_.attempts = 0;
    conn_.next_attempt = conn_.now;
    conn_.jitter ^= static_cast<uint64_t>(conn_.now.time_since_epoch().count()) ^ reinterpret_cast<uintptr_t>(this);
    // Destroys the relay did not settle are decided by the room's state it sends back.
    room_.unsettled.clear();
    room_.unsettled_unmarked = false;
    return;
  }
  // One attempt failed: the next after a backoff with jitter, so the clients of a relay that
  // comes back do not all knock at the same instant.
  const double base = std::min(kLongestDelay, kFirstDelay * static_cast<double>(1 << std::min(conn_.attempts, 8)));
  conn_.jitter = conn_.jitter * 6364136223846793005ULL + 1442695040888963407ULL;
  const double spread = 0.5 + 0.5 * static_cast<double>(conn_.jitter >> 11) / static_cast<double>(1ULL << 53);
  conn_.next_attempt = conn_.now + seconds(base * spread);
}

void Client::service_reconnect() {
  if (conn_.transport) {
    // A link that swallows the handshake (a dead route) is given up on, not waited for.
    if (conn_.now - conn_.attempt_started > seconds(kAttemptTimeout)) {
      let_go();  // not closed: should the relay have taken its Rejoin, a close would end the seat
      begin_reconnect(Cause::ConnectFailed);
    }
    return;
  }
  if (conn_.now < conn_.next_attempt) return;
  if (conn_.now >= conn_.rejoin_until) return end_reconnect(conn_.lost_cause);
  const auto address = regions_.address(conn_.region);
  if (!address || *address == kLocalAddress || !transports_) return end_reconnect(conn_.lost_cause);
  if (before_reconnect_) before_reconnect_();
  ++conn_.attempts;
  conn_.attempt_started = conn_.now;
  conn_.transport = transports_(*address);
  if (!conn_.transport) begin_reconnect(Cause::ConnectFailed);
}

void Client::send_rejoin() {
  wire::FrameWriter w;  // ahead of what waits in Out
  w.add(wire::ops::Hello{conn_.app_version, conn_.region});
  if (!conn_.nickname.empty()) w.add(wire::ops::SetNickname{conn_.nickname});
  w.add(wire::ops::Rejoin{room_.name, room_.token});
  conn_.transport->send(w.finish(wire::Side::Client));
}

void Client::end_reconnect(Cause cause) {
  log(LogLevel::Info, "reconnection given up");
  if (conn_.transport) conn_.transport->close();
  conn_.transport.reset();
  room_.token.clear();  // on_closed must not take this for another break
  on_closed(cause);
}

void Client::on_rejoined(Event& ev) {
  Listener& l = listener();
  auto& j = ev.joined;
  conn_.state = State::Joined;
  room_.token = std::move(j.token);
  room_.grace = j.grace_ms / 1000.0;
  conn_.last_heard = conn_.last_ping = conn_.now;
  conn_.next_stream = conn_.next_send = conn_.now;
  log(LogLevel::Info, "back in the seat after " + std::to_string(conn_.attempts) + " attempt(s)");

  std::map<PlayerNumber, Player> fresh;
  for (auto& p : j.players) {
    p.is_local = p.number == room_.me;
    fresh[p.number] = std::move(p);
  }
  // Who left meanwhile, with their clean-up, as if it had been heard.
  std::vector<PlayerNumber> left;
  for (const auto& [n, p] : room_.players)
    if (!fresh.count(n)) left.push_back(n);
  for (PlayerNumber n : left) {
    clean_up(n);
    const Player gone = std::move(room_.players.at(n));
    room_.players.erase(n);
    l.on_player_left(gone);
  }
  // Entities destroyed meanwhile, newest first (and what this client made that the relay never got).
  const std::set<NetId> kept(j.snapshot.begin(), j.snapshot.end());
  std::vector<NetId> gone;
  const std::set<NetId> unsent(room_.unsent_creates.begin(), room_.unsent_creates.end());
  for (auto it = room_.slots.rbegin(); it != room_.slots.rend(); ++it)
    if (!kept.count((*it)->entity.id) && !unsent.count((*it)->entity.id)) gone.push_back((*it)->entity.id);
  for (NetId id : gone)
    if (auto s = take_slot(id)) l.on_destroy(s->entity);
  // Who came, and what changed of those who stayed.
  for (auto& [n, p] : fresh) {
    auto it = room_.players.find(n);
    if (it == room_.players.end()) {
      Player& added = room_.players[n] = std::move(p);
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
  if (room_.master != j.master) {
    room_.master = j.master;
    l.on_master_changed(room_.master);
  }
  // What this client last streamed may have been lost with the link: everything goes out once more.
  for (auto& s : room_.slots) s->last_sent.clear();
  // The Created and StreamState events that follow bring the entities this client lacks, the
  // owners that changed and the others' latest states.
}

}  // namespace plat::net

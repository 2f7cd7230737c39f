#include "platform/net/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "relay/wire/wire.h"

namespace plat::net {

namespace wire = arena::wire;
namespace cc = arena::wire::close_code;
using wire::ClientOp;
using wire::ServerEvent;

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

// ------------------------------------------------------------------ internals

// One event from the relay, decoded and owning its data, waiting for dispatch.
struct Client::Event {
  ServerEvent kind = ServerEvent::NONE;
  bool closed = false;  // the transport closed (kind is NONE)
  Cause cause = Cause::None;
  int32_t a = 0;        // you / player / id / number
  int32_t b = 0;        // master / owner / sender
  std::string text;     // room, message name, scene, refusal reason
  ValueList values;
  std::string scene;    // Joined: the room's scene
  bool flag = false;    // created
  int max_players = 0;
  std::vector<RoomInfo> rooms;
  std::vector<Player> players;
  Properties props;
  Entity entity;

  // Back to a fresh event, keeping what the containers hold room for. The frequent kinds fill only
  // the first fields (kind to values), so only those are touched for them.
  void reset() {
    if (!closed) switch (kind) {
        case ServerEvent::StreamState:
        case ServerEvent::Message:
        case ServerEvent::Destroyed:
        case ServerEvent::OwnerChanged:
        case ServerEvent::PlayerLeft:
        case ServerEvent::MasterChanged:
        case ServerEvent::CreatedDestroyed:
        case ServerEvent::SceneChanged:
        case ServerEvent::Refused:
          kind = ServerEvent::NONE;
          a = b = 0;
          text.clear();
          values.clear();
          return;
        default: break;
      }
    kind = ServerEvent::NONE;
    closed = false;
    cause = Cause::None;
    text.clear();
    scene.clear();
    a = b = 0;
    flag = false;
    max_players = 0;
    rooms.clear();
    players.clear();
    props.clear();
    entity = Entity{};
    values.clear();
  }
};

// The queue of received events: events in chunks that stay put (an event being applied is not
// moved by the ones its listener calls queue), filled and emptied front to back and reused from
// the start once empty, so a frame's events sit side by side in memory that is already there.
class Client::Events {
 public:
  bool empty() const { return head_ == tail_; }
  // A fresh event at the back.
  Event& push() {
    if (tail_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Event[]>(kChunk));
    return at(tail_++);
  }
  // Takes back the last push (not wanted after all).
  void drop_back() { at(--tail_).reset(); }
  Event& front() { return at(head_); }
  void pop_front() {
    at(head_).reset();
    if (++head_ == tail_) head_ = tail_ = 0;
  }

 private:
  static constexpr size_t kChunk = 64;
  Event& at(size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  std::vector<std::unique_ptr<Event[]>> chunks_;
  size_t head_ = 0, tail_ = 0;  // events [head_, tail_)
};

struct Client::Slot {
  Entity entity;
  uint64_t seq = 0;
  PlayerNumber announced_owner = kRoom;  // the owner as the relay last told it (a refused transfer goes back to it)
  std::vector<uint8_t> last_sent;  // last stream values sent by this client
};

// The wire side: the frame being batched for the next send, and the reader of relay messages.
class Client::Out {
 public:
  // Frames stay well under the relay's message limit: a full one is set aside
  // and a new one started, and all go out at the next send.
  static constexpr size_t kMaxOps = 256;
  static constexpr size_t kMaxBytes = 24 * 1024;

  wire::FrameWriter& w() {
    if (writer.count() >= kMaxOps || writer.fb().GetSize() >= kMaxBytes) full.push_back(writer.finish(wire::Side::Client));
    return writer;
  }
  bool empty() const { return writer.empty() && full.empty(); }
  void reset() {
    writer.reset();
    full.clear();
  }

  wire::FrameWriter writer{1024};
  std::vector<std::vector<uint8_t>> full;
  wire::MessageReader reader{wire::Side::Relay, wire::ReaderLimits{64u << 20, 1u << 20, 1u << 16}};
};

namespace {

Properties decode_props(const flatbuffers::Vector<flatbuffers::Offset<wire::Property>>* list, bool* ok) {
  Properties out;
  if (!list) return out;
  for (const auto* p : *list) {
    auto v = decode_value(wire::bytes_of(p->value()));
    if (!v) {
      *ok = false;
      continue;
    }
    out[std::string(wire::text_of(p->key()))] = std::move(*v);
  }
  return out;
}

Player decode_player(const wire::PlayerInfo* info, bool* ok) {
  Player p;
  if (!info) {
    *ok = false;
    return p;
  }
  p.number = info->number();
  p.nickname = std::string(wire::text_of(info->nickname()));
  p.properties = decode_props(info->props(), ok);
  return p;
}

plat::Vec3 vec_of(const wire::Vec3* v) { return v ? plat::Vec3{v->x(), v->y(), v->z()} : plat::Vec3{}; }

uint32_t stamp_of(TimePoint t) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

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

Client::Slot& Client::add_slot(std::unique_ptr<Slot> s) {
  Slot& stored = *s;
  by_id_.put(stored.entity.id, &stored);
  slots_.push_back(std::move(s));
  return stored;
}

std::unique_ptr<Client::Slot> Client::take_slot(NetId id) {
  Slot* s = slot(id);
  if (!s) return nullptr;
  by_id_.erase(id);
  // slots_ is in rising seq.
  auto it = std::lower_bound(slots_.begin(), slots_.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  if (it == slots_.end() || it->get() != s)
    it = std::find_if(slots_.begin(), slots_.end(), [s](const std::unique_ptr<Slot>& x) { return x.get() == s; });
  auto taken = std::move(*it);
  slots_.erase(it);
  return taken;
}

bool Client::connected() const {
  return state_ == State::JoinedLobby || state_ == State::Joining || state_ == State::Joined || state_ == State::Leaving;
}

bool Client::can_send() const { return transport_ && welcomed_ && state_ != State::Disconnecting; }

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
  const bool was_welcomed = welcomed_;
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
  now_ = now;
  if (transport_) {
    polled_.clear();
    transport_->poll(polled_);
    for (auto& t : polled_) {
      switch (t.kind) {
        case TransportEvent::Kind::Opened: {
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
  if (!transport_) return;

  // Gives up on the connection: it ends here, with the cause reported as a closed event.
  auto give_up = [this](Cause cause) {
    transport_->close();
    transport_.reset();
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

void Client::receive(const std::vector<uint8_t>& message) {
  auto& reader = out_->reader;
  if (const auto why = reader.read(message); why != wire::Refusal::None) {
    log(LogLevel::Warn, std::string("dropped a relay message: ") + wire::refusal_name(why));
    return;
  }
  for (const wire::Frame* frame : reader.frames()) {
    const auto* types = frame->events_type();
    const auto* list = frame->events();
    if (!types || !list) continue;
    for (flatbuffers::uoffset_t i = 0; i < types->size(); ++i) {
      const auto kind = static_cast<ServerEvent>(types->Get(i));
      const void* raw = list->Get(i);
      Event* ev = &events_->push();
      ev->kind = kind;
      bool ok = true;
      bool finite = true;  // no NaN or infinity where the game takes numbers
      switch (kind) {
        case ServerEvent::Welcome: break;
        case ServerEvent::RoomList: {
          const auto* rl = static_cast<const wire::RoomList*>(raw);
          if (rl->rooms())
            for (const auto* r : *rl->rooms())
              ev->rooms.push_back(RoomInfo{std::string(wire::text_of(r->name())), r->players(), r->max_players()});
          break;
        }
        case ServerEvent::JoinFailed: {
          const auto* f = static_cast<const wire::JoinFailed*>(raw);
          ev->text = std::string(wire::text_of(f->room()));
          ev->a = static_cast<int32_t>(f->reason());
          break;
        }
        case ServerEvent::Joined: {
          const auto* j = static_cast<const wire::Joined*>(raw);
          ev->text = std::string(wire::text_of(j->room()));
          ev->a = j->you();
          ev->b = j->master();
          ev->flag = j->created();
          ev->max_players = j->max_players();
          ev->scene = std::string(wire::text_of(j->scene()));
          if (j->players())
            for (const auto* p : *j->players()) ev->players.push_back(decode_player(p, &ok));
          break;
        }
        case ServerEvent::IdBlock: {
          // Bookkeeping, not an event for the game: applied on arrival.
          const auto* b = static_cast<const wire::IdBlock*>(raw);
          ids_asked_ = false;
          block_size_ = b->count();
          if (next_id_ >= id_end_) {
            block_first_ = next_id_ = b->first();
            id_end_ = b->first() + b->count();
          } else {
            ahead_first_ = b->first();
            ahead_end_ = b->first() + b->count();
          }
          events_->drop_back();
          continue;
        }
        case ServerEvent::Pong: {
          // The round trip is taken on arrival; what the Pong settles waits its turn behind the
          // relay's answers that came before it.
          const uint32_t stamp = static_cast<const wire::Pong*>(raw)->stamp();
          rtt_ms_ = static_cast<double>(stamp_of(now_) - stamp);
          ev->a = static_cast<int32_t>(stamp);
          break;
        }
        case ServerEvent::Left: break;
        case ServerEvent::PlayerEntered:
          ev->players.push_back(decode_player(static_cast<const wire::PlayerEntered*>(raw)->player(), &ok));
          break;
        case ServerEvent::PlayerLeft: ev->a = static_cast<const wire::PlayerLeft*>(raw)->number(); break;
        case ServerEvent::PropertiesChanged: {
          const auto* p = static_cast<const wire::PropertiesChanged*>(raw);
          ev->a = p->player();
          ev->props = decode_props(p->props(), &ok);
          break;
        }
        case ServerEvent::MasterChanged: ev->a = static_cast<const wire::MasterChanged*>(raw)->number(); break;
        case ServerEvent::Created: {
          const auto* e = static_cast<const wire::Created*>(raw)->entity();
          if (!e) {
            ok = false;
            break;
          }
          ev->entity.id = e->id();
          ev->entity.path = std::string(wire::text_of(e->path()));
          ev->entity.owner = e->owner();
          ev->entity.creator = e->creator();
          ev->entity.position = vec_of(e->position());
          ev->entity.rotation = e->rotation();
          ev->entity.stream_on_change = e->stream_on_change();
          auto data = decode_values(wire::bytes_of(e->data()));
          if (data) ev->entity.data = std::move(*data);
          ok = data.has_value();
          const plat::Vec3& at = ev->entity.position;
          finite = std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) &&
                   std::isfinite(ev->entity.rotation) && all_finite(ev->entity.data);
          break;
        }
        case ServerEvent::Destroyed: ev->a = static_cast<const wire::Destroyed*>(raw)->id(); break;
        case ServerEvent::CreatedDestroyed: ev->a = static_cast<const wire::CreatedDestroyed*>(raw)->player(); break;
        case ServerEvent::Message: {
          const auto* m = static_cast<const wire::Message*>(raw);
          ev->a = m->id();
          ev->b = m->sender();
          ev->text.assign(wire::text_of(m->name()));
          ok = decode_values_into(wire::bytes_of(m->args()), ev->values);
          finite = all_finite(ev->values);
          break;
        }
        case ServerEvent::StreamState: {
          const auto* s = static_cast<const wire::StreamState*>(raw);
          ev->a = s->id();
          // Dispatch reads the entity's owner: have it on its way while the values are decoded.
          if (const Slot* target = slot(ev->a)) __builtin_prefetch(&target->entity.owner);
          ok = decode_values_into(wire::bytes_of(s->values()), ev->values);
          finite = all_finite(ev->values);
          break;
        }
        case ServerEvent::OwnerChanged: {
          const auto* o = static_cast<const wire::OwnerChanged*>(raw);
          ev->a = o->id();
          ev->b = o->owner();
          break;
        }
        case ServerEvent::SceneChanged:
          ev->text = std::string(wire::text_of(static_cast<const wire::SceneChanged*>(raw)->name()));
          break;
        case ServerEvent::Refused: {
          const auto* r = static_cast<const wire::Refused*>(raw);
          ev->a = r->id();
          ev->b = r->op();
          ev->text = wire::refusal_name(r->reason());
          break;
        }
        case ServerEvent::NONE:
        default: ok = false; break;
      }
      if (!ok || !finite) {
        // The rest of the frame goes on: one bad event does not take the others with it.
        const std::string name = wire::EnumNameServerEvent(kind);
        const std::string what = !ok ? "a bad payload" : "a value that is not finite";
        std::string line = "dropped a relay event with " + what + ": " + name;
        if (ev->entity.id != kNoId) line += " of " + ev->entity.path + " (id " + std::to_string(ev->entity.id) + ")";
        else if (ev->a != 0) line += " for id " + std::to_string(ev->a);
        if (!ev->text.empty()) line += " " + ev->text;
        log_flood(LogLevel::Warn, name + " " + what, line);
        events_->drop_back();
        continue;
      }
    }
  }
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

void Client::forget_room() {
  room_name_.clear();
  me_ = master_ = 0;
  players_.clear();
  by_id_.clear();
  slots_.clear();
  unsettled_.clear();
  unsettled_unmarked_ = false;
  room_scene_.clear();
  next_id_ = id_end_ = block_first_ = ahead_first_ = ahead_end_ = 0;
  ids_asked_ = false;
}

void Client::clean_up(PlayerNumber p) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  // The relay cleans up the same way: destroys it has not settled follow along.
  std::erase_if(unsettled_, [p](const auto& kv) { return kv.second.slot->entity.creator == p; });
  for (auto& [id, u] : unsettled_)
    if (u.slot->entity.owner == p) u.slot->entity.owner = u.slot->announced_owner = u.slot->entity.creator;
  // Newest first, so that what was made later (heroes) goes before what it hangs on (the commander).
  // By id, looked up again at each step: the listener may destroy entities as it hears of these.
  std::vector<NetId> gone;
  std::vector<NetId> returned;
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
    if ((*it)->entity.creator == p) gone.push_back((*it)->entity.id);
  for (const auto& slot : slots_)
    if (slot->entity.creator != p && slot->entity.owner == p) returned.push_back(slot->entity.id);
  for (NetId id : returned) {
    Slot* s = slot(id);
    if (!s || s->entity.owner != p) continue;
    s->entity.owner = s->announced_owner = s->entity.creator;
    s->last_sent.clear();
    l.on_owner_changed(s->entity, p);
  }
  for (NetId id : gone) {
    Slot* s = slot(id);
    if (!s) continue;
    l.on_destroy(s->entity);
    take_slot(id);
  }
}

void Client::apply(Event& ev) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  if (ev.closed) return on_closed(ev.cause);
  switch (ev.kind) {
    case ServerEvent::Welcome:
      welcomed_ = true;
      state_ = State::JoinedLobby;
      l.on_connected();
      l.on_joined_lobby();
      break;
    case ServerEvent::RoomList:
      room_list_ = std::move(ev.rooms);
      l.on_room_list();
      break;
    case ServerEvent::JoinFailed:
      if (state_ == State::Joining) state_ = State::JoinedLobby;
      log(LogLevel::Info, "join failed: " + ev.text + " (" + wire::refusal_name(static_cast<wire::Refusal>(ev.a)) + ")");
      l.on_join_failed(ev.text, wire::refusal_name(static_cast<wire::Refusal>(ev.a)));
      break;
    case ServerEvent::Joined: {
      state_ = State::Joined;
      room_name_ = ev.text;
      me_ = ev.a;
      master_ = ev.b;
      room_scene_ = ev.scene;
      players_.clear();
      for (auto& p : ev.players) {
        p.is_local = p.number == me_;
        players_[p.number] = std::move(p);
      }
      next_stream_ = now_;
      if (ev.flag) l.on_created_room();
      l.on_joined_room();
      // The room's scene, unless the game already loads it.
      if (settings_.sync_scene_loading && !room_scene_.empty() && room_scene_ != scene_ &&
          !(holding_ && loading_ == room_scene_))
        load_scene(room_scene_);
      break;
    }
    case ServerEvent::Left:
      forget_room();
      state_ = State::JoinedLobby;
      l.on_left_room();
      l.on_joined_lobby();
      break;
    case ServerEvent::PlayerEntered: {
      Player& p = players_[ev.players[0].number];
      p = std::move(ev.players[0]);
      l.on_player_entered(p);
      break;
    }
    case ServerEvent::PlayerLeft: {
      auto it = players_.find(ev.a);
      if (it == players_.end()) break;
      clean_up(ev.a);
      const Player gone = std::move(it->second);
      players_.erase(ev.a);
      l.on_player_left(gone);
      break;
    }
    case ServerEvent::PropertiesChanged: {
      auto it = players_.find(ev.a);
      if (it == players_.end()) break;
      for (const auto& [k, v] : ev.props) {
        if (v.is_null())
          it->second.properties.erase(k);
        else
          it->second.properties[k] = v;
      }
      l.on_properties_changed(it->second, ev.props);
      break;
    }
    case ServerEvent::MasterChanged:
      master_ = ev.a;
      l.on_master_changed(master_);
      break;
    case ServerEvent::Created: {
      const NetId id = ev.entity.id;
      if (slot(id)) break;
      auto s = std::make_unique<Slot>();
      s->entity = std::move(ev.entity);
      s->announced_owner = s->entity.owner;
      s->seq = next_seq_++;
      const Entity& e = add_slot(std::move(s)).entity;
      l.on_instantiate(e);
      break;
    }
    case ServerEvent::Destroyed: {
      unsettled_.erase(ev.a);  // gone on the relay too: nothing to bring back
      auto gone = take_slot(ev.a);
      if (!gone) break;
      l.on_destroy(gone->entity);
      break;
    }
    case ServerEvent::CreatedDestroyed: clean_up(ev.a); break;
    case ServerEvent::Message: {
      const Entity* e = find(ev.a);
      if (!e) {
        // The entity is gone here (or never was): the message has nothing to run on.
        ++dropped_messages_;
        break;
      }
      l.on_message(*e, ev.text, ev.values, ev.b);
      break;
    }
    case ServerEvent::StreamState: {
      const Slot* s = slot(ev.a);
      // A stream sent before this client took the entity over is stale here.
      if (!s || controls(s->entity)) break;
      l.on_read_stream(s->entity, ev.values);
      break;
    }
    case ServerEvent::OwnerChanged: {
      if (auto u = unsettled_.find(ev.a); u != unsettled_.end()) {
        // Destroyed here, still there on the relay: should it come back, it comes with this owner.
        u->second.slot->entity.owner = u->second.slot->announced_owner = ev.b;
        break;
      }
      Slot* s = slot(ev.a);
      if (!s) break;
      s->announced_owner = ev.b;
      Entity& e = s->entity;
      const PlayerNumber previous = e.owner;
      if (previous == ev.b) break;
      e.owner = ev.b;
      s->last_sent.clear();
      l.on_owner_changed(e, previous);
      break;
    }
    case ServerEvent::Pong: on_pong(static_cast<uint32_t>(ev.a)); break;
    case ServerEvent::SceneChanged:
      room_scene_ = ev.text;
      if (settings_.sync_scene_loading && !ev.text.empty() && ev.text != scene_) load_scene(ev.text);
      break;
    case ServerEvent::Refused: {
      const auto op = static_cast<ClientOp>(ev.b);
      // Streams and messages that cross an ownership change or a destroy on the
      // way are refused in the normal course of a match.
      const bool race = (op == ClientOp::Stream && ev.text == std::string("NotController")) ||
                        ev.text == std::string("UnknownEntity");
      log(race ? LogLevel::Info : LogLevel::Warn, std::string("relay refused ") + wire::EnumNameClientOp(op) + ": " + ev.text);
      // What this client applied at once is put back as the relay has it, so every client agrees:
      // a refused creation exists only here, a refused transfer left the owner as it was, and a
      // refused destroy left the entity in the room (unless the relay no longer knows it either).
      if (op == ClientOp::Create) {
        if (auto gone = take_slot(ev.a)) l.on_destroy(gone->entity);
      } else if (op == ClientOp::Transfer) {
        undo_transfer(ev.a);
      } else if (op == ClientOp::Destroy) {
        if (auto u = unsettled_.find(ev.a); u != unsettled_.end()) {
          auto kept = std::move(u->second.slot);
          unsettled_.erase(u);
          if (ev.text != std::string("UnknownEntity")) bring_back(std::move(kept));
        }
      }
      l.on_refused(wire::EnumNameClientOp(op), ev.text, ev.a);
      break;
    }
    default: break;
  }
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

// --------------------------------------------------------------------- players

std::vector<const Player*> Client::players() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : players_) out.push_back(&p);
  return out;
}

std::vector<const Player*> Client::others() const {
  std::vector<const Player*> out;
  for (const auto& [n, p] : players_)
    if (n != me_) out.push_back(&p);
  return out;
}

const Player* Client::local_player() const { return player(me_); }

const Player* Client::player(PlayerNumber number) const {
  auto it = players_.find(number);
  return it == players_.end() ? nullptr : &it->second;
}

PlayerNumber Client::next_player(PlayerNumber after) const {
  auto it = players_.upper_bound(after);
  if (it != players_.end()) return it->first;
  return players_.empty() ? 0 : players_.begin()->first;
}

bool Client::set_properties(const Properties& changes) {
  if (!in_room() || !can_send() || changes.empty()) return false;
  Player& me = players_[me_];
  auto& w = out_->w();
  std::vector<flatbuffers::Offset<wire::Property>> list;
  for (const auto& [k, v] : changes) {
    if (v.is_null())
      me.properties.erase(k);
    else
      me.properties[k] = v;
    list.push_back(wire::CreateProperty(w.fb(), w.text(k), w.payload(encode_value(v))));
  }
  auto vec = w.fb().CreateVector(list);
  w.add_op(ClientOp::SetProperties, wire::CreateSetProperties(w.fb(), me_, vec).Union());
  return true;
}

// -------------------------------------------------------------------- entities

NetId Client::take_id() {
  if (next_id_ >= id_end_ && ahead_first_ != ahead_end_) {
    block_first_ = next_id_ = ahead_first_;
    id_end_ = ahead_end_;
    ahead_first_ = ahead_end_ = 0;
  }
  if (next_id_ >= id_end_) return kNoId;
  return next_id_++;
}

void Client::maybe_ask_ids() {
  // The relay grants one block ahead once half the current one is used.
  if (ids_asked_ || ahead_first_ != ahead_end_ || block_size_ == 0) return;
  if (next_id_ - block_first_ < block_size_ / 2) return;
  auto& w = out_->w();
  w.add_op(ClientOp::MoreIds, wire::CreateMoreIds(w.fb()).Union());
  ids_asked_ = true;
}

NetId Client::create(std::string_view path, plat::Vec3 position, float rotation, const ValueList& data,
                     CreateOptions options) {
  if (!in_room() || !can_send()) return kNoId;
  if (options.room_entity && !is_master()) {
    log(LogLevel::Warn, "room entity asked for by a client that is not master");
    return kNoId;
  }
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
      !std::isfinite(rotation) || !all_finite(data)) {
    log_flood(LogLevel::Warn, "create " + std::string(path),
              "creation of " + std::string(path) + " with a placement or data that is not finite; not created");
    return kNoId;
  }
  const NetId id = take_id();
  if (id == kNoId) {
    log(LogLevel::Error, "no network id left for " + std::string(path));
    return kNoId;
  }
  auto slot = std::make_unique<Slot>();
  Entity& e = slot->entity;
  e.id = id;
  e.path = std::string(path);
  e.owner = e.creator = options.room_entity ? kRoom : me_;
  e.position = position;
  e.rotation = rotation;
  e.data = data;
  e.stream_on_change = options.stream_on_change;
  slot->announced_owner = e.owner;
  slot->seq = next_seq_++;

  auto& w = out_->w();
  auto p = w.text(path);
  auto d = w.payload(encode_values(data));
  const wire::Vec3 pos(position.x, position.y, position.z);
  w.add_op(ClientOp::Create,
           wire::CreateCreate(w.fb(), id, p, &pos, rotation, options.room_entity, 0, options.stream_on_change, d).Union());
  maybe_ask_ids();

  const Entity& stored = add_slot(std::move(slot)).entity;
  if (listener_) listener_->on_instantiate(stored);
  return id;
}

const Entity* Client::find(NetId id) const {
  const Slot* s = slot(id);
  return s ? &s->entity : nullptr;
}

std::vector<const Entity*> Client::entities() const {
  std::vector<const Entity*> out;
  out.reserve(slots_.size());
  for (const auto& s : slots_) out.push_back(&s->entity);
  return out;
}

bool Client::controls(const Entity& e) const {
  if (!in_room()) return false;
  if (e.owner == me_) return true;
  return master_ == me_ && (e.owner == kRoom || !players_.count(e.owner));
}

bool Client::controls(NetId id) const {
  const Entity* e = find(id);
  return e && controls(*e);
}

bool Client::send(NetId id, std::string_view name, Target target, const ValueList& args) {
  const Entity* e = find(id);
  if (!e || !can_send() || !in_room()) {
    ++dropped_messages_;
    return false;
  }
  if (!all_finite(args)) {
    log_flood(LogLevel::Warn, "send " + std::string(name),
              "message " + std::string(name) + " for " + e->path + " with an argument that is not finite; not sent");
    ++dropped_messages_;
    return false;
  }
  auto& w = out_->w();
  auto n = w.text(name);
  auto a = w.payload(encode_values(args));
  const auto t = target == Target::All ? wire::SendTarget::All : wire::SendTarget::AllViaServer;
  w.add_op(ClientOp::Send, wire::CreateSend(w.fb(), id, n, t, a).Union());
  if (target == Target::All && listener_) listener_->on_message(*e, name, args, me_);
  return true;
}

bool Client::transfer(NetId id, PlayerNumber new_owner) {
  Slot* s = slot(id);
  if (!s || !can_send() || !in_room()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::Transfer, wire::CreateTransfer(w.fb(), id, new_owner).Union());
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  if (previous != new_owner) {
    e.owner = new_owner;
    s->last_sent.clear();
    if (listener_) listener_->on_owner_changed(e, previous);
  }
  return true;
}

bool Client::destroy(NetId id) { return destroy_slot(id, nullptr, 0); }

bool Client::destroy(NetId id, plat::Vec3 stood_at, float rotation) { return destroy_slot(id, &stood_at, rotation); }

bool Client::destroy_slot(NetId id, const plat::Vec3* stood_at, float rotation) {
  const Slot* s = slot(id);
  if (!s || !can_send() || !in_room()) return false;
  if (!controls(s->entity)) {
    log(LogLevel::Warn, "destroy of an entity this client does not control");
    return false;
  }
  auto& w = out_->w();
  w.add_op(ClientOp::Destroy, wire::CreateDestroy(w.fb(), id).Union());
  auto gone = take_slot(id);
  if (listener_) listener_->on_destroy(gone->entity);
  // Kept until the relay refuses or settles it; should it come back, it stands where it stood.
  if (stood_at && std::isfinite(stood_at->x) && std::isfinite(stood_at->y) && std::isfinite(stood_at->z) &&
      std::isfinite(rotation)) {
    gone->entity.position = *stood_at;
    gone->entity.rotation = rotation;
  }
  gone->last_sent.clear();
  unsettled_[id] = Unsettled{std::move(gone), 0};
  unsettled_unmarked_ = true;
  return true;
}

void Client::bring_back(std::unique_ptr<Slot> s) {
  Listener& l = listener_ ? *listener_ : null_listener_;
  const NetId id = s->entity.id;
  if (slot(id)) return;
  // Back in creation order, where it stood among the others.
  auto at = std::lower_bound(slots_.begin(), slots_.end(), s->seq,
                             [](const std::unique_ptr<Slot>& x, uint64_t seq) { return x->seq < seq; });
  Slot& stored = **slots_.insert(at, std::move(s));
  by_id_.put(id, &stored);
  log(LogLevel::Info, "relay refused the destroy of " + stored.entity.path + " (id " + std::to_string(id) + "): it is back");
  l.on_instantiate(stored.entity);
}

void Client::undo_transfer(NetId id) {
  Slot* s = slot(id);
  if (!s || s->entity.owner == s->announced_owner) return;
  Listener& l = listener_ ? *listener_ : null_listener_;
  Entity& e = s->entity;
  const PlayerNumber previous = e.owner;
  e.owner = s->announced_owner;
  s->last_sent.clear();
  l.on_owner_changed(e, previous);
}

bool Client::destroy_created() {
  if (!in_room() || !can_send()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::DestroyCreated, wire::CreateDestroyCreated(w.fb()).Union());
  clean_up(me_);
  return true;
}

bool Client::request_master(PlayerNumber player) {
  if (!in_room() || !can_send()) return false;
  auto& w = out_->w();
  w.add_op(ClientOp::SetMaster, wire::CreateSetMaster(w.fb(), player).Union());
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

// ---------------------------------------------------------------------- streams

void Client::write_streams() {
  if (!listener_) return;
  // Collected first, by id: the game may create, destroy or hand over entities while it writes,
  // so each one is looked up again (and asked again whether this client controls it) in its turn.
  std::vector<NetId>& mine = streaming_;
  mine.clear();
  constexpr size_t kAhead = 8;  // slots asked for from memory ahead of the one looked at
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (i + kAhead < slots_.size()) __builtin_prefetch(&slots_[i + kAhead]->entity.owner);
    if (controls(slots_[i]->entity)) mine.push_back(slots_[i]->entity.id);
  }
  ValueList values;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < mine.size(); ++i) {
    Slot* s = slot(mine[i]);
    if (!s || !controls(s->entity) || !listener_) continue;
    values.clear();
    if (!listener_->on_write_stream(s->entity, values)) continue;
    // The game's values, checked as a peer's would be: written after a destroy of this entity by
    // the listener, or holding a NaN, they do not go out.
    s = slot(mine[i]);
    if (!s) continue;
    if (!all_finite(values)) {
      log_flood(LogLevel::Warn, "stream " + s->entity.path,
                "stream of " + s->entity.path + " (id " + std::to_string(s->entity.id) +
                    ") with a value that is not finite; not sent");
      continue;
    }
    encode_values_into(values, bytes);
    // Only entities that stream on change compare with what they sent last.
    if (s->entity.stream_on_change) {
      if (bytes == s->last_sent) continue;
      s->last_sent.assign(bytes.begin(), bytes.end());
    }
    auto& w = out_->w();
    auto v = w.payload(bytes);
    w.add_op(ClientOp::Stream, wire::CreateStream(w.fb(), s->entity.id, v).Union());
  }
  mine.clear();
}

}  // namespace plat::net

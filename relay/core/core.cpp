// The core's receive (reader, allowances, one handler per operation) and tick
// (timeouts, seats past their grace, room lists), and Core's face to the socket
// layer. The rest of Core::Impl: see core_impl.h.
#include "relay/core/core.h"

#include <algorithm>

#include "relay/core/core_impl.h"

namespace arena::relay {

using wire::ClientOp;
using wire::Refusal;
using wire::ServerEvent;
using wire::Side;
namespace cc = wire::close_code;
namespace ops = wire::ops;

bool Core::Impl::charge_fanout(Conn& c, const wire::ops::Any& op, TimePoint now) {
  const Outbound out = outbound_of(op);
  const ClientOp type = wire::ops::kind_of(op);
  const size_t others = c.room ? c.room->members.size() - 1 : 0;
  const size_t expanded = out.self + out.each * others;
  if (fanout_bytes + expanded > lim.max_fanout_bytes) {
    refuse(c, type, Refusal::DataTooLarge, out.id, "fan-out of one message over its budget");
    return false;
  }
  if (others > 0 && out.each > 0 &&
      !c.fanout.take(static_cast<double>(out.each), lim.fanout_bytes_per_second, lim.fanout_burst_bytes, now)) {
    refuse(c, type, Refusal::RateLimited, out.id, "fan-out over the sender's allowance");
    return false;
  }
  fanout_bytes += expanded;
  return true;
}

void Core::Impl::dispatch(Conn& c, const ops::Any& any, TimePoint now) {
  struct Dispatch {
    Impl& core;
    Conn& c;
    TimePoint now;
    void operator()(const ops::Hello& op) { core.on_hello(c, op, now); }
    void operator()(const ops::SetNickname& op) { core.on_set_nickname(c, op); }
    void operator()(const ops::JoinRoom& op) { core.on_join(c, op, now); }
    void operator()(const ops::LeaveRoom&) { core.on_leave(c); }
    void operator()(const ops::SetProperties& op) { core.on_set_properties(c, op); }
    void operator()(const ops::Create& op) { core.on_create(c, op); }
    void operator()(const ops::Destroy& op) { core.on_destroy(c, op); }
    void operator()(const ops::DestroyCreated&) { core.on_destroy_created(c); }
    void operator()(const ops::Send& op) { core.on_send(c, op); }
    void operator()(const ops::Stream& op) { core.on_stream(c, op); }
    void operator()(const ops::Transfer& op) { core.on_transfer(c, op); }
    void operator()(const ops::SetMaster& op) { core.on_set_master(c, op); }
    void operator()(const ops::LoadScene& op) { core.on_load_scene(c, op); }
    void operator()(const ops::Background& op) { core.on_background(c, op); }
    void operator()(const ops::Ping& op) { core.on_ping(op); }
    void operator()(const ops::MoreIds&) { core.on_more_ids(c); }
    void operator()(const ops::Rejoin& op) { core.on_rejoin(c, op, now); }
  };
  std::visit(Dispatch{*this, c, now}, any);
}

void Core::Impl::handle(Conn& c, const std::vector<wire::ops::Any>& ops, TimePoint now) {
  const ConnId id = c.id;  // c is gone once a handler drops the connection
  for (const wire::ops::Any& op : ops) {
    const ClientOp type = wire::ops::kind_of(op);
    if (type != ClientOp::Hello && type != ClientOp::Ping && c.phase == Phase::Hello) {
      refuse(c, type, Refusal::BadState, -1, "operation before Hello");
      continue;
    }
    if (!charge_fanout(c, op, now)) continue;
    // A Pong too comes after every update the relay took before its Ping, so a ping fences them.
    if (type != ClientOp::Stream && type != ClientOp::Background) streams_before_event(c);
    dispatch(c, op, now);
    if (!conns.count(id)) return;  // dropped
  }
}

void Core::Impl::receive(ConnId id, std::span<const uint8_t> message, TimePoint now) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  Conn& c = it->second;
  clock = now;
  ++stats.messages_in;
  stats.bytes_in += message.size();
  c.last_heard = now;
  if (c.rejoined) confirm_rejoin(c);
  // A flooding client gets no answer: answering would feed the flood.
  if (!c.frames.take(1, lim.frames_per_second, lim.frame_burst, now))
    return count_refusal(c, Refusal::RateLimited, "frames");
  const Refusal read = reader.read(message);
  if (read == Refusal::ProtocolMismatch) {
    count_refusal(c, read, "protocol version");
    return drop(id, cc::kProtocolMismatch, "protocol version not supported", now);
  }
  if (read != Refusal::None) {
    refuse(c, ClientOp::NONE, read, -1, reader.why() ? reader.why() : "frame failed verification");
    flush(c);
    if (++c.malformed >= lim.max_malformed) drop(id, cc::kPolicy, "too many malformed frames", now);
    return;
  }
  fanout_bytes = 0;
  const size_t op_count = reader.ops().size();
  ++stats.frames_in;
  if (!c.ops.take(static_cast<double>(op_count), lim.ops_per_second, lim.op_burst, now))
    return count_refusal(c, Refusal::RateLimited, "operations");
  handle(c, reader.ops(), now);
  if (!conns.count(id)) {
    to_self.reset();
    to_others.reset();
    return;
  }
  streams_with_frame(c);
  flush(c);
}

void Core::Impl::tick(TimePoint now) {
  clock = now;
  flush_all_streams();
  close_late(now);
  end_seats_past_grace(now);
  send_room_lists(now);
}

void Core::Impl::close_late(TimePoint now) {
  struct Late {
    ConnId id;
    uint16_t code;
    const char* why;
    bool keep_seat;  // went silent without a word, rather than stayed away longer than it said it would
  };
  std::vector<Late> late;
  for (const auto& [id, c] : conns) {
    // Pings keep a connection alive but do not stand in for Hello: without a
    // deadline from connect, a client could hold a connection for ever and say nothing.
    if (c.phase == Phase::Hello) {
      if (now - c.opened > lim.hello_timeout) late.push_back({id, cc::kIdleTimeout, "no Hello in time", false});
      continue;
    }
    // A client in the background is kept for the timeout it asked for (bounded by
    // the relay's), longer or shorter than the idle timeout.
    if (c.background && now - c.last_heard > c.background_timeout)
      late.push_back({id, cc::kBackgroundTimeout, "background timeout", false});
    else if (!c.background && now - c.last_heard > lim.idle_timeout)
      late.push_back({id, cc::kIdleTimeout, "idle timeout", true});
  }
  // A client that went silent lost its connection rather than left: its seat waits.
  for (const auto& l : late) {
    sink.close(l.id, l.code, l.why);
    forget(l.id, now, l.keep_seat);
  }
}

// Room-list changes coalesce: each lobby client gets the latest list at most
// once an interval, so join and leave traffic is not multiplied by the lobby's size.
void Core::Impl::send_room_lists(TimePoint now) {
  for (auto& [key, lobby] : lobbies) {
    if (!lobby->list_behind) continue;
    lobby->list_behind = false;
    wire::SharedBytes frame;
    for (ConnId id : lobby->clients) {
      Conn& c = conns.at(id);
      if (c.list_version == lobby->list_version) continue;
      if (now - c.list_sent < lim.room_list_interval) {
        lobby->list_behind = true;
        continue;
      }
      if (!frame) {
        wire::FrameWriter w;
        add_room_list(w, *lobby);
        frame = w.finish_shared();
      }
      send(id, frame);
      c.list_version = lobby->list_version;
      c.list_sent = now;
    }
  }
}

Core::Core(Config config, Rules rules, Sink& sink) : config_(std::move(config)) {
  impl_ = std::make_unique<Impl>(*this, std::move(rules), sink);
}

Core::~Core() = default;

void Core::receive(ConnId conn, std::span<const uint8_t> message, TimePoint now) { impl_->receive(conn, message, now); }

void Core::closed(ConnId conn, TimePoint now) { impl_->forget(conn, now); }

void Core::lost(ConnId conn, TimePoint now) { impl_->forget(conn, now, true); }

void Core::tick(TimePoint now) { impl_->tick(now); }

void Core::flush_streams() { impl_->flush_all_streams(); }

bool Core::streams_waiting() const { return !impl_->streaming_rooms.empty(); }

void Core::shutdown(uint16_t code, std::string_view reason) {
  std::vector<ConnId> ids;
  for (const auto& [id, c] : impl_->conns) ids.push_back(id);
  for (ConnId id : ids) impl_->drop(id, code, reason, TimePoint{});
}

std::vector<RegionStats> Core::region_stats() const {
  std::vector<RegionStats> out;
  for (const auto& r : config_.regions) out.push_back(RegionStats{r, 0, 0, 0});
  for (const auto& [key, lobby] : impl_->lobbies) {
    for (auto& rs : out) {
      if (rs.region != lobby->region) continue;
      rs.rooms += lobby->rooms.size();
      for (const auto& [name, room] : lobby->rooms) rs.players += room->members.size();
      rs.lobby_clients += lobby->clients.size();
    }
  }
  return out;
}

size_t Core::connections() const { return impl_->conns.size(); }

}  // namespace arena::relay

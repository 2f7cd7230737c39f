// Admission: a connection opened, its Hello (region and application version
// pick its lobby), the room-state account of its address, and joining a room.
#include <algorithm>

#include "relay/core/core_impl.h"
#include "relay/core/names.h"

namespace arena::relay {

using wire::ServerEvent;
namespace cc = wire::close_code;

ConnId Core::open(TimePoint now, std::string_view address) {
  const ConnId id = impl_->next_conn++;
  detail::Conn c;
  c.id = id;
  c.address = std::string(address);
  c.opened = c.last_heard = now;
  c.frames.tokens = config_.limits.frame_burst;
  c.ops.tokens = config_.limits.op_burst;
  c.fanout.tokens = config_.limits.fanout_burst_bytes;
  c.snapshots.tokens = 2.0 * static_cast<double>(impl_->room_limit());
  c.frames.last = c.ops.last = c.fanout.last = c.snapshots.last = now;
  c.account = impl_->account_for(address);
  impl_->conns.emplace(id, std::move(c));
  return id;
}

std::shared_ptr<Account> Core::Impl::account_for(std::string_view address) {
  if (address.empty()) return std::make_shared<Account>();
  if (addresses.size() > 2 * conns.size() + 64)
    std::erase_if(addresses, [](const auto& a) { return a.second.expired(); });
  auto& slot = addresses[std::string(address)];
  auto account = slot.lock();
  if (!account) slot = account = std::make_shared<Account>();
  return account;
}

Core::Impl::Lobby& Core::Impl::lobby_for(std::string_view region, std::string_view version) {
  std::string key;
  key.reserve(region.size() + version.size() + 1);
  key.append(region).append(1, '\n').append(version);
  auto& slot = lobbies[key];
  if (!slot) {
    slot = std::make_unique<Lobby>();
    slot->key = key;
    slot->region = std::string(region);
    slot->app_version = std::string(version);
  }
  return *slot;
}

void Core::Impl::enter_lobby(Conn& c) {
  c.phase = Phase::Lobby;
  c.room = nullptr;
  c.number = 0;
  c.lobby->clients.insert(c.id);
  add_room_list(to_self, *c.lobby);
  c.list_version = c.lobby->list_version;
  c.list_sent = clock;
}

void Core::Impl::on_hello(Conn& c, const wire::ops::Hello& op, TimePoint now) {
  if (c.phase != Phase::Hello) return refuse(c, ClientOp::Hello, Refusal::BadState, -1, "Hello twice");
  const auto region = op.region;
  const auto version = op.app_version;
  if (too_long(version, lim.max_name_bytes) || too_long(region, lim.max_name_bytes))
    return refuse(c, ClientOp::Hello, Refusal::NameTooLong, -1, "region or application version too long");
  if (std::find(cfg.regions.begin(), cfg.regions.end(), region) == cfg.regions.end()) {
    count_refusal(c, Refusal::InvalidRegion, region);
    return drop(c.id, cc::kInvalidRegion, "region not served here", now);
  }
  c.lobby = &lobby_for(region, version);
  to_self.add(ev::Welcome{static_cast<uint32_t>(c.id)});
  enter_lobby(c);
}

void Core::Impl::on_join(Conn& c, const wire::ops::JoinRoom& op, TimePoint now) {
  const auto name = op.name;
  auto fail = [&](Refusal why, std::string_view detail) {
    refuse(c, ClientOp::JoinRoom, why, -1, detail);
    to_self.add(ev::JoinFailed{name, why});
  };
  if (c.phase != Phase::Lobby) return fail(Refusal::BadState, "join while not in the lobby");
  // Each join costs the room its snapshot and the lobby a list change.
  if (!c.joins.take(1, lim.joins_per_second, lim.join_burst, clock)) return fail(Refusal::RateLimited, "joins");
  if (name.empty()) return fail(Refusal::NameTooLong, "room name empty");
  if (auto why = check_name(name, lim.max_name_bytes); why != Refusal::None)
    return fail(why, "room name too long, not UTF-8 or holding control characters");
  bool created = false;
  Refusal refusal = Refusal::None;
  std::string_view reason;
  Room* found = room_to_join(c, name, &created, &refusal, &reason);
  if (!found) return fail(refusal, reason);
  Room& room = *found;
  if (room.members.size() >= room.max_players) return fail(Refusal::RoomFull, name);
  // The snapshot the joiner receives is under a budget of its own, so joining
  // and leaving a full room cannot flood the relay. Its entry in the room's
  // state is a few bytes, never refused, so no filled room locks players out.
  AddressCharge info(c.account);
  const size_t info_bytes = player_bytes(c.nickname);
  if (!created && !take_snapshot(c, room.state_bytes + info_bytes, now))
    return fail(Refusal::RateLimited, "snapshots over the connection's allowance");

  flush(c);             // anything queued so far belongs to the lobby phase
  flush_streams(room);  // the snapshot below holds the latest states already
  bool takes_master = false;
  Member& me = seat_joiner(c, room, created, std::move(info), info_bytes, &takes_master);
  me.token = tokens.issue({room.lobby->key, room.name, me.number});
  add_joined(to_self, room, me, created, false);
  add_id_block(to_self, room, me, false);
  add_player_entered(to_others, me);
  if (takes_master && !created) add_master_changed(to_others, room.master);
}

Core::Impl::Room* Core::Impl::room_to_join(Conn& c, std::string_view name, bool* created, Refusal* why,
                                           std::string_view* reason) {
  Lobby& lobby = *c.lobby;
  if (auto it = lobby.rooms.find(name); it != lobby.rooms.end()) return it->second.get();
  if (lobby.rooms.size() >= lim.max_rooms_per_lobby) {
    *why = Refusal::TooManyRooms;
    *reason = name;
    return nullptr;
  }
  // One address may not fill the lobby on its own.
  if (!c.address.empty() && rooms_by_address[c.address] >= lim.max_rooms_per_address) {
    *why = Refusal::TooManyRooms;
    *reason = "rooms created from this address";
    return nullptr;
  }
  auto room = std::make_unique<Room>();
  room->name = std::string(name);
  room->creator_address = c.address;
  if (!c.address.empty()) ++rooms_by_address[c.address];
  room->lobby = &lobby;
  // The relay sizes every room; what the creator asks for is not a lock on others.
  room->max_players = lim.max_players_per_room;
  room->ids = IdSpace(lim.id_block, lim.id_reuse_delay);
  *created = true;
  return lobby.rooms.emplace(room->name, std::move(room)).first->second.get();
}

Core::Impl::Member& Core::Impl::seat_joiner(Conn& c, Room& room, bool created, AddressCharge info, size_t info_bytes,
                                            bool* takes_master) {
  Lobby& lobby = *room.lobby;
  lobby.clients.erase(c.id);
  lobby.list_changed();
  c.phase = Phase::Room;
  c.room = &room;
  c.number = room.next_number++;
  Member joiner;
  joiner.number = c.number;
  joiner.conn = c.id;
  joiner.nickname = c.nickname;
  joiner.info = std::move(info);
  room.members.push_back(std::move(joiner));
  // A room whose master is away (nobody was there to take the role) gets it back with its first player.
  const Member* master = room.member(room.master);
  *takes_master = created || !master || master->away;
  if (*takes_master) room.master = c.number;
  Member& me = room.members.back();
  recharge(room, me.number, me.info, info_bytes);
  return me;
}

}  // namespace arena::relay

// The handlers of the operations a player sends: its nickname and properties,
// its entities (create, destroy, stream, transfer), messages, the master role and
// the scene, id blocks, background and ping. Each checks its operation, cheapest
// first, before it changes anything; a refusal changes nothing.
#include <algorithm>

#include "relay/core/core_impl.h"
#include "relay/core/names.h"

namespace arena::relay {

using wire::ServerEvent;

void Core::Impl::on_set_nickname(Conn& c, const wire::ops::SetNickname& op) {
  const auto name = op.name;
  if (auto why = check_name(name, lim.max_nickname_bytes); why != Refusal::None)
    refuse(c, ClientOp::SetNickname, why, -1, "nickname too long, not UTF-8 or holding control characters");
  else
    c.nickname = std::string(name);
}

void Core::Impl::on_set_properties(Conn& c, const wire::ops::SetProperties& op) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::SetProperties, Refusal::BadState, -1, "not in a room");
  if (op.player != c.number)
    return refuse(c, ClientOp::SetProperties, Refusal::NotOwnPlayer, -1, "properties of another player");
  Member& me = *c.room->member(c.number);
  if (op.props.empty()) return;
  // Check every entry and the resulting totals before changing anything.
  Props next = me.props;
  for (const wire::ops::Property p : op.props) {
    const auto key = p.key;
    if (key.empty() || too_long(key, lim.max_name_bytes))
      return refuse(c, ClientOp::SetProperties, Refusal::NameTooLong, -1, "property key empty or too long");
    const auto value = p.value;
    if (auto why = wire::check_value(value, lim.max_properties_bytes); why != Refusal::None)
      return refuse(c, ClientOp::SetProperties, why, -1, key);
    if (value.empty())
      next.erase(std::string(key));
    else
      next[std::string(key)] = wire::Bytes(value.begin(), value.end());
  }
  size_t bytes = 0, snapshot_bytes = player_bytes(me.nickname);
  for (const auto& [k, v] : next) {
    bytes += k.size() + v.size();
    snapshot_bytes += property_bytes(k, v.size());
  }
  if (next.size() > lim.max_property_keys || bytes > lim.max_properties_bytes)
    return refuse(c, ClientOp::SetProperties, Refusal::TooManyProperties, -1, "properties over their limit");
  if (!fits(*c.room, me.number, me.info, snapshot_bytes))
    return refuse(c, ClientOp::SetProperties, Refusal::DataTooLarge, -1, "room state over its budget");
  me.props = std::move(next);
  recharge(*c.room, me.number, me.info, snapshot_bytes);

  to_others.add(ev::PropertiesChanged{c.number, op.props});
}

void Core::Impl::on_create(Conn& c, const wire::ops::Create& op) {
  const NetId id = op.id;
  auto no = [&](Refusal why, std::string_view detail) { refuse(c, ClientOp::Create, why, id, detail); };
  if (c.phase != Phase::Room) return no(Refusal::BadState, "not in a room");
  Room& room = *c.room;
  const auto path = op.path;
  if (path.empty() || too_long(path, lim.max_name_bytes))
    return no(Refusal::NameTooLong, "resource path empty or too long");
  // Every client puts the position and rotation into its physics world, which
  // cannot hold a NaN or an infinity.
  if (!detail::finite(op.position) || !std::isfinite(op.rotation))
    return no(Refusal::Malformed, "position or rotation not finite");
  const auto data = op.data;
  if (auto why = wire::check_value_list(data, lim.max_creation_data_bytes); why != Refusal::None)
    return no(why, "instantiation data");
  if (op.room_entity && room.master != c.number)
    return no(Refusal::NotMaster, "room entity from a client that is not master");
  if (room.entities.size() >= lim.max_entities_per_room) return no(Refusal::TooManyEntities, path);
  Member& me = *room.member(c.number);
  const bool had_block = me.ids.end != 0;
  const NetId block_before = me.ids.block_first;
  const PlayerNumber creator = op.room_entity ? 0 : c.number;
  AddressCharge charge(c.account);
  const size_t bytes = entity_bytes(path, data.size(), 0);
  if (!fits(room, creator, charge, bytes)) return no(Refusal::DataTooLarge, "room state over its budget");
  if (!me.ids.take(id)) return no(Refusal::BadId, "id outside the granted blocks or reused");
  // Moving on to the block granted ahead leaves the current one to its entities.
  if (had_block && me.ids.block_first != block_before) room.ids.release(block_before, clock, room.next_seq);
  room.ids.hold(id);

  EntityRec e;
  e.id = id;
  e.path = std::string(path);
  e.creator = e.owner = creator;
  e.position = op.position;
  e.rotation = op.rotation;
  e.stream_on_change = op.stream_on_change;
  e.data.assign(data.begin(), data.end());
  e.charge = std::move(charge);
  const uint64_t seq = room.next_seq++;
  room.by_id[id] = seq;
  EntityRec& kept = room.entities.emplace(seq, std::move(e)).first->second;
  recharge(room, creator, kept.charge, bytes);
  add_created(to_others, kept);
}

void Core::Impl::on_destroy(Conn& c, const wire::ops::Destroy& op) {
  const NetId id = op.id;
  if (c.phase != Phase::Room) return refuse(c, ClientOp::Destroy, Refusal::BadState, id, "not in a room");
  Room& room = *c.room;
  EntityRec* e = room.entity(id);
  if (!e) return refuse(c, ClientOp::Destroy, Refusal::UnknownEntity, id, "destroy of an unknown entity");
  if (room.controller(*e) != c.number)
    return refuse(c, ClientOp::Destroy, Refusal::NotController, id, "destroy by a client that does not control it");
  erase_entity(room, room.entities.find(room.by_id.at(id)), clock);
  to_others.add(ev::Destroyed{id});
}

void Core::Impl::on_destroy_created(Conn& c) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::DestroyCreated, Refusal::BadState, -1, "not in a room");
  clean_up(*c.room, c.number, clock);
  to_others.add(ev::CreatedDestroyed{c.number});
}

void Core::Impl::on_send(Conn& c, const wire::ops::Send& op) {
  const NetId id = op.id;
  if (c.phase != Phase::Room) return refuse(c, ClientOp::Send, Refusal::BadState, id, "not in a room");
  const auto name = op.name;
  if (name.empty() || too_long(name, lim.max_name_bytes))
    return refuse(c, ClientOp::Send, Refusal::NameTooLong, id, "message name empty or too long");
  // A message for an entity that is already gone would be dropped by every client.
  if (!c.room->entity(id)) return refuse(c, ClientOp::Send, Refusal::UnknownEntity, id, name);
  const auto args = op.args;
  if (auto why = wire::check_value_list(args, lim.max_payload_bytes); why != Refusal::None)
    return refuse(c, ClientOp::Send, why, id, name);
  auto add = [&](wire::FrameWriter& w) { w.add(ev::Message{c.number, id, name, args}); };
  add(to_others);
  if (op.target == wire::SendTarget::AllViaServer) add(to_self);
}

void Core::Impl::on_stream(Conn& c, const wire::ops::Stream& op) {
  const NetId id = op.id;
  if (c.phase != Phase::Room) return refuse(c, ClientOp::Stream, Refusal::BadState, id, "not in a room");
  Room& room = *c.room;
  EntityRec* e = room.entity(id);
  if (!e) return refuse(c, ClientOp::Stream, Refusal::UnknownEntity, id, "stream of an unknown entity");
  if (room.controller(*e) != c.number)
    return refuse(c, ClientOp::Stream, Refusal::NotController, id, "stream from a client that does not control it");
  const auto values = op.values;
  if (auto why = wire::check_value_list(values, lim.max_payload_bytes); why != Refusal::None)
    return refuse(c, ClientOp::Stream, why, id, "stream values");
  // The latest state is kept for late joiners, in its creator's share.
  const size_t bytes = entity_bytes(e->path, e->data.size(), values.size());
  if (!fits(room, e->creator, e->charge, bytes))
    return refuse(c, ClientOp::Stream, Refusal::DataTooLarge, id, "room state over its budget");
  e->state.assign(values.begin(), values.end());
  recharge(room, e->creator, e->charge, bytes);
  stream_changed(room, *e, c.number);
}

void Core::Impl::on_transfer(Conn& c, const wire::ops::Transfer& op) {
  const NetId id = op.id;
  if (c.phase != Phase::Room) return refuse(c, ClientOp::Transfer, Refusal::BadState, id, "not in a room");
  Room& room = *c.room;
  EntityRec* e = room.entity(id);
  if (!e) return refuse(c, ClientOp::Transfer, Refusal::UnknownEntity, id, "transfer of an unknown entity");
  if (!rules.may_transfer(e->path)) return refuse(c, ClientOp::Transfer, Refusal::NotTransferable, id, e->path);
  if (!room.member(op.owner))
    return refuse(c, ClientOp::Transfer, Refusal::UnknownPlayer, id, "new owner not in the room");
  // Only the client that controls an entity hands it over: a taker naming
  // itself could take whatever it touches, and destroy it in the same frame.
  if (room.controller(*e) != c.number)
    return refuse(c, ClientOp::Transfer, Refusal::NotController, id, "transfer from a client that does not control it");
  e->owner = op.owner;
  // Every client, the transferring one included, applies notices in this order.
  for (auto* w : {&to_others, &to_self}) w->add(ev::OwnerChanged{id, e->owner});
}

void Core::Impl::on_set_master(Conn& c, const wire::ops::SetMaster& op) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::SetMaster, Refusal::BadState, -1, "not in a room");
  Room& room = *c.room;
  // Only the current master hands the role over: a request from any other
  // client would let it take the room's entities.
  if (room.master != c.number)
    return refuse(c, ClientOp::SetMaster, Refusal::NotMaster, -1, "hand-over from a client that is not master");
  if (const Member* m = room.member(op.player); !m || m->away)
    return refuse(c, ClientOp::SetMaster, Refusal::UnknownPlayer, -1, "new master not in the room or away");
  room.master = op.player;
  for (auto* w : {&to_others, &to_self}) w->add(ev::MasterChanged{room.master});
}

void Core::Impl::on_load_scene(Conn& c, const wire::ops::LoadScene& op) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::LoadScene, Refusal::BadState, -1, "not in a room");
  Room& room = *c.room;
  if (room.master != c.number)
    return refuse(c, ClientOp::LoadScene, Refusal::NotMaster, -1, "scene from a client that is not master");
  const auto name = op.name;
  if (too_long(name, lim.max_name_bytes))
    return refuse(c, ClientOp::LoadScene, Refusal::NameTooLong, -1, "scene name too long");
  room.scene = std::string(name);
  to_others.add(ev::SceneChanged{name});
}

void Core::Impl::on_more_ids(Conn& c) {
  if (c.phase != Phase::Room) return refuse(c, ClientOp::MoreIds, Refusal::BadState, -1, "not in a room");
  Member& me = *c.room->member(c.number);
  // One block ahead at a time, and only once half the current one is used,
  // so no client can drain the room's id space.
  if (me.ids.has_ahead() || me.ids.next - me.ids.block_first < lim.id_block / 2)
    return refuse(c, ClientOp::MoreIds, Refusal::BadState, -1, "id block asked for too early");
  add_id_block(to_self, *c.room, me, true);
}

void Core::Impl::on_background(Conn& c, const wire::ops::Background& op) {
  c.background = op.on;
  c.background_timeout = std::min(Millis(op.timeout_ms), lim.max_background_timeout);
}

void Core::Impl::on_ping(const wire::ops::Ping& op) { to_self.add(ev::Pong{op.stamp}); }

}  // namespace arena::relay

/*
 * Ties a network client to a game world: client events create, destroy and update entities, and
 * behaviours on those entities send messages and state streams back. Each networked entity is held
 * twice by id, as an entity reference for its destruction and in an index of NetworkObjects for
 * fast lookup, with back pointers that let either side go first. Incoming messages are matched to
 * handlers by name, then checked for argument kinds and sender rules before they run. Streams are
 * one flat value list that the streaming behaviours write and read in the same component order.
 */
#include "platform/network.h"

#include "platform/gfx/render.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plat {
namespace {

const char* kind_name(net::Value::Kind k) {
  switch (k) {
    case net::Value::Kind::Null: return "null";
    case net::Value::Kind::Int: return "int";
    case net::Value::Kind::Float: return "float";
    case net::Value::Kind::Bool: return "bool";
    case net::Value::Kind::String: return "string";
    case net::Value::Kind::Vec2: return "vec2";
    case net::Value::Kind::Vec3: return "vec3";
    case net::Value::Kind::Array: return "array";
  }
  return "?";
}

// Brings an angle into [-180, 180). For 190, fmod(370, 360) is 10 and the result -170; for -190,
// fmod gives -10, which becomes 350 and then 170. The correction is needed because fmod keeps the
// sign of its first argument.
float wrap_degrees(float d) {
  d = std::fmod(d + 180.f, 360.f);
  if (d < 0) d += 360.f;
  return d - 180.f;
}
}  // namespace

// ---------------------------------------------------------------- NetworkObject

NetworkObject::~NetworkObject() {
  // Takes the object out of the index, which would otherwise keep a dangling pointer. A Network
  // that goes first has already cleared `indexed_by_`.
  if (indexed_by_) indexed_by_->unindex(*this);
}

// Without a network the entity is local, so it counts as ours and its behaviours run as in a solo
// game.
bool NetworkObject::is_mine() const { return !network_ || network_->client().controls(id); }

// Gives kRoom both for an entity without a network and for an id the client does not know.
net::PlayerNumber NetworkObject::owner() const {
  const net::Entity* e = network_ ? network_->client().find(id) : nullptr;
  return e ? e->owner : net::kRoom;
}

net::PlayerNumber NetworkObject::creator() const {
  const net::Entity* e = network_ ? network_->client().find(id) : nullptr;
  return e ? e->creator : net::kRoom;
}

// ---------------------------------------------------------------- NetBehaviour

bool NetBehaviour::IsMine() const {
  const NetworkObject* n = network_object();
  return !n || n->is_mine();
}

void NetBehaviour::Rpc(std::string name, std::vector<net::Value::Kind> kinds,
                       std::function<void(const net::ValueList&)> fn) {
  Rpc(std::move(name), std::move(kinds),
      [fn = std::move(fn)](const net::ValueList& args, const Message&) { fn(args); });
}

void NetBehaviour::Rpc(std::string name, std::vector<net::Value::Kind> kinds,
                       std::function<void(const net::ValueList&, const Message&)> fn) {
  Rpc(std::move(name), std::move(kinds), RpcRules{}, std::move(fn));
}

// The other overloads end here. Registering a known name replaces the whole Handler, so its
// rate-limit state starts afresh as well.
void NetBehaviour::Rpc(std::string name, std::vector<net::Value::Kind> kinds, RpcRules rules,
                       std::function<void(const net::ValueList&, const Message&)> fn) {
  Handler h;
  h.kinds = std::move(kinds);
  h.fn = std::move(fn);
  h.rules = rules;
  if (Handler* known = find_rpc(name))
    *known = std::move(h);
  else
    rpcs_.push_back({std::move(name), std::move(h)});
}

NetBehaviour::Handler* NetBehaviour::find_rpc(std::string_view name) {
  for (NamedHandler& r : rpcs_)
    if (r.name == name) return &r.handler;
  return nullptr;
}

// False means either that the entity is not networked, which is logged, or that the client did not
// accept the message.
bool NetBehaviour::SendRpc(std::string_view name, net::Target target, const net::ValueList& args) {
  const NetworkObject* n = network_object();
  if (!n || !n->network()) {
    log_error("message " + std::string(name) + " from " + entity().name + ", which is not networked");
    return false;
  }
  return n->network()->client().send(n->id, name, target, args);
}

// ---------------------------------------------------------------- NetTransform

void NetTransform::OnWriteStream(net::ValueList& out) {
  // Rounds to the nearest multiple of `step`: with 0.25, 1.3 becomes round(5.2) * 0.25 = 1.25. A
  // step of zero or less leaves the value as it is. Coarser values let small jitter produce an
  // identical stream.
  const auto round_to = [](float v, float step) { return step > 0 ? std::round(v / step) * step : v; };
  const Vec2 p = entity().position().xy();
  out.emplace_back(Vec2{round_to(p.x, position_step), round_to(p.y, position_step)});
  out.emplace_back(round_to(entity().rotation(), rotation_step));
  const Animator* anim = entity().GetInChildren<Animator>();
  // Without an Animator each flag is still written, as false, because the reader expects exactly
  // one Bool per flag.
  for (const std::string& f : flags) out.emplace_back(anim && anim->GetBool(f));
}

// Reads what OnWriteStream writes: a Vec2, a Float, then one Bool per flag, so both copies need
// the same number of flags in the same order. `at` moves past the values used, leaving the next
// behaviour its own. Everything is checked before the entity or its Animator is touched.
bool NetTransform::OnReadStream(const net::ValueList& values, size_t& at) {
  if (at + 2 > values.size() || values[at].kind() != net::Value::Kind::Vec2 ||
      values[at + 1].kind() != net::Value::Kind::Float)
    return false;
  const Vec2 goal = values[at].as_vec2();
  const float rot = values[at + 1].as_float();
  at += 2;
  // A NaN or infinity would otherwise be carried into the position and into every later step
  // computed from it.
  if (!std::isfinite(goal.x) || !std::isfinite(goal.y) || !std::isfinite(rot)) return false;
  if (at + flags.size() > values.size()) return false;
  for (size_t i = 0; i < flags.size(); ++i)
    if (values[at + i].kind() != net::Value::Kind::Bool) return false;
  if (Animator* anim = entity().GetInChildren<Animator>())
    for (size_t i = 0; i < flags.size(); ++i) anim->SetBool(flags[i], values[at + i].as_bool());
  at += flags.size();
  const NetworkObject* n = network_object();
  // The expected time between streams, from the client's rate: 10 a second gives 0.1 s. With no
  // network or a rate of zero it is 0.2 s.
  const double rate = n && n->network() ? n->network()->client().settings().stream_rate : 5.0;
  const float period = rate > 0 ? static_cast<float>(1.0 / rate) : 0.2f;
  const Vec2 here = entity().position().xy();
  // The first goal, or one farther off than `snap_distance`, is taken at once instead of gliding
  // across the map. The stream carries no z, so the present one is kept.
  if (!has_goal_ || (goal - here).length() > snap_distance) {
    const Vec3 p = entity().position();
    entity().set_position({goal.x, goal.y, p.z});
    entity().set_rotation(rot);
  }
  has_goal_ = true;
  goal_ = goal;
  goal_rot_ = rot;
  // Sets the speed that covers the remaining way in one period: 1 unit at 0.1 s gives 10 units a
  // second, arriving about when the next stream is due. It is measured after a possible snap,
  // which leaves no distance and so no speed.
  speed_ = (goal - entity().position().xy()).length() / period;
  rot_speed_ = std::fabs(wrap_degrees(rot - entity().rotation())) / period;
  return true;
}

// Moves only copies controlled elsewhere; on the controlling client the game itself moves the
// entity.
void NetTransform::Update() {
  if (IsMine() || !has_goal_) return;
  const float dt = world().delta_time();
  const Vec3 p = entity().position();
  const Vec2 to = goal_ - p.xy();
  const float d = to.length();
  const float step = speed_ * dt;
  // Lands exactly on the goal when it is within one step, so the copy never overshoots, and the
  // tiny-distance test keeps the division away from zero. At distance 2 with speed 10 and dt 0.05,
  // the step is 0.5 and a quarter of the way is covered.
  const Vec2 next = (d <= step || d < 1e-6f) ? goal_ : p.xy() + to * (step / d);
  entity().set_position({next.x, next.y, p.z});
  // Wrapping the difference turns the short way round: from 170 to -170 the raw difference is
  // -340, which wraps to +20.
  const float dr = wrap_degrees(goal_rot_ - entity().rotation());
  const float rstep = rot_speed_ * dt;
  entity().set_rotation(std::fabs(dr) <= rstep ? goal_rot_ : entity().rotation() + (dr > 0 ? rstep : -rstep));
}

// ---------------------------------------------------------------- Network

Network::Network(World& world, net::Client& client) : world_(world), client_(client) {
  client_.set_listener(this);
  // The first Network made for a world becomes its network; the destructor clears the pointer only
  // if it is its own.
  if (!world_.network_) world_.network_ = this;
  world_.net_hook = [this] { Service(); };
  world_.pause_hook = [this](bool paused) { client_.set_background(paused); };
  // Scenes also load without the network asking, so the client hears of a load only when
  // on_load_scene began it.
  world_.scene_loaded_hook = [this](const std::string&) {
    if (loading_scene_) {
      loading_scene_ = false;
      client_.scene_loaded();
    }
  };
}

Network::~Network() {
  // NetworkObjects can outlive this Network; clearing their back pointers keeps their destructors
  // from calling into it. The hooks below capture `this` and must go for the same reason.
  by_id_.for_each([](net::NetId, NetworkObject* n) { n->indexed_by_ = nullptr; });
  by_id_.clear();
  client_.set_listener(nullptr);
  world_.net_hook = nullptr;
  world_.pause_hook = nullptr;
  world_.scene_loaded_hook = nullptr;
  if (world_.network_ == this) world_.network_ = nullptr;
}

void Network::Service() {
  if (service_each_frame) client_.service();
  if (auto line = peer_faults_.summary(client_.now())) log_error(*line);
}

void Network::log_peer_fault(std::string_view kind, const std::string& line) {
  if (auto out = peer_faults_.note(client_.now(), kind, line)) log_error(*out);
}

Entity* Network::Instantiate(std::string_view path, Vec3 position, float rotation, const net::ValueList& data,
                             bool room_entity) {
  net::CreateOptions opt;
  opt.room_entity = room_entity;
  const net::NetId id = client_.create(path, position, rotation, data, opt);
  // The lookup succeeds only once on_instantiate has indexed the entity, so the result is also
  // null when its template is unknown.
  return id == net::kNoId ? nullptr : Find(id);
}

bool Network::Destroy(Entity* e) {
  const NetworkObject* n = e ? e->Get<NetworkObject>() : nullptr;
  // Nothing is destroyed here: the client is asked, and on_destroy removes the entity from the
  // world.
  if (!n) return false;
  // Where it stands now: should the relay refuse the destroy, the entity comes back there.
  return client_.destroy(n->id, e->position(), e->rotation());
}

Entity* Network::Find(net::NetId id) const { return find(id, nullptr); }

// The owner controls the entity while present in the room; a room entity, or one whose owner has
// left, falls to the master. If player 3 owns it and is gone, the master's number is returned.
net::PlayerNumber Network::Controller(const NetworkObject& n) const {
  if (!client_.in_room()) return net::kRoom;
  const net::Entity* e = client_.find(n.id);
  if (e && e->owner != net::kRoom && client_.player(e->owner)) return e->owner;
  return client_.master();
}

double Network::seconds() const { return std::chrono::duration<double>(client_.now().time_since_epoch()).count(); }

void Network::remember_departed(const net::Entity& ne) {
  const double now = seconds();
  // Records are in order of departure, so the oldest is at the front. Expired ones go, as do ones
  // stamped later than the present clock, and `>=` makes room so that the push below leaves at
  // most kDepartedMax.
  while (!departed_.empty() &&
         (now - departed_.front().at > kDepartedKeep || departed_.front().at > now || departed_.size() >= kDepartedMax))
    departed_.pop_front();
  Departed d;
  d.id = ne.id;
  d.path = ne.path;
  d.data = ne.data;
  d.creator = ne.creator;
  // Must be settled now, since the owner may have left or the master changed by the time the
  // record is consulted.
  d.controller = ne.owner != net::kRoom && client_.player(ne.owner) ? ne.owner : client_.master();
  d.at = now;
  departed_.push_back(std::move(d));
}

// Only the newest record for the id decides; if that has expired, older ones are not tried. The
// pointer is into `departed_`, so use it before another departure or forget_all can drop the
// record.
Network::Departed* Network::FindDeparted(net::NetId id) {
  const double now = seconds();
  // Newest first: an id is used once in a room, but a stale record must not answer for a new one.
  for (auto it = departed_.rbegin(); it != departed_.rend(); ++it)
    if (it->id == id) return now - it->at <= kDepartedKeep ? &*it : nullptr;
  return nullptr;
}

// Checks who sent the message, then the handler's own rate, then the sender's budget. Tokens are
// spent only after all the checks pass, so a message refused by one limit does not use up the
// other.
bool Network::keeps_rules(NetBehaviour::Handler& h, const Entity& e, const NetworkObject& n, std::string_view name,
                          net::PlayerNumber sender) {
  const NetBehaviour::RpcRules& r = h.rules;
  const auto refuse = [&](std::string_view why) {
    // The kind names the path, message and reason but neither entity id nor player, so the same
    // fault on many copies counts as one kind.
    log_peer_fault(n.path + "\n" + std::string(name) + "\n" + std::string(why),
                   "message " + std::string(name) + " for " + e.name + " (id " + std::to_string(n.id) +
                       ") from player " + std::to_string(sender) + ": " + std::string(why) + "; dropped");
    return false;
  };
  if (r.from == NetBehaviour::From::controller && sender != Controller(n))
    return refuse("not from the client that controls it");
  if (r.from == NetBehaviour::From::creator && sender != n.creator()) return refuse("not from its creator");
  const double now = seconds();
  if (r.period > 0) {
    // A bucket of two: one a period on average, two close together after a delay on the way.
    if (h.refilled < 0) h.refilled = now;
    // Refills by elapsed time over the period, up to two: with a period of 0.1 s, 0.05 s adds half
    // a token. The max keeps a clock that steps back from taking tokens away.
    h.tokens = std::min(2.0, h.tokens + std::max(0.0, now - h.refilled) / r.period);
    h.refilled = now;
    if (h.tokens < 1) return refuse("sent faster than the game sends it");
  }
  Sender_Budget* budget = nullptr;
  if (r.per_sender > 0) {
    // Keyed by player and message name, not by entity, so one player's messages of that name share
    // a budget across the entities they address. With `per_sender` 5 it starts at 5 and regains
    // one token every 0.2 s.
    auto key = std::make_pair(sender, std::string(name));
    auto it = sender_budgets_.find(key);
    if (it == sender_budgets_.end())
      it = sender_budgets_.emplace(std::move(key), Sender_Budget{r.per_sender, now}).first;
    budget = &it->second;
    budget->tokens = std::min<double>(r.per_sender,
                                      budget->tokens + std::max(0.0, now - budget->refilled) * r.per_sender);
    budget->refilled = now;
    if (budget->tokens < 1) return refuse("over its sender's budget a second");
  }
  if (r.period > 0) h.tokens -= 1;
  if (budget) budget->tokens -= 1;
  return true;
}

Entity* Network::find(net::NetId id, NetworkObject** object) const {
  NetworkObject* n = by_id_.find(id);
  if (!n) return nullptr;
  Entity* e = &n->entity();
  // An entity already being destroyed is treated as gone, so no message or stream reaches it in
  // its last moments. `object` is written only on success.
  if (e->destroying()) return nullptr;
  if (object) *object = n;
  return e;
}

// Keeps ids and objects one to one: another object holding this id is taken out first, and so is
// this object's earlier entry, here or in another Network.
void Network::index(net::NetId id, NetworkObject& n) {
  if (NetworkObject* there = by_id_.find(id); there && there != &n) unindex(*there);
  if (n.indexed_by_) n.indexed_by_->unindex(n);
  by_id_.put(id, &n);
  n.indexed_by_ = this;
  n.indexed_id_ = id;
}

void Network::unindex(NetworkObject& n) {
  if (n.indexed_by_ != this) return;
  // Goes by `indexed_id_`, the id it was stored under, since `id` is a separate field that could
  // have changed. The comparison protects an entry that now belongs to another object.
  if (by_id_.find(n.indexed_id_) == &n) by_id_.erase(n.indexed_id_);
  n.indexed_by_ = nullptr;
  n.indexed_id_ = net::kNoId;
}

// The loops over an entity's NetBehaviours ask for the list again after every call into the game,
// so a behaviour added by one of them is reached in the same pass.
const std::vector<NetBehaviour*>& Network::behaviours(Entity& e, NetworkObject& n) {
  // `components_seen_` remembers how far the component list was scanned, so each component is cast
  // once. This relies on new components being appended at the end.
  const auto& comps = e.components();
  for (; n.components_seen_ < comps.size(); ++n.components_seen_)
    if (auto* nb = dynamic_cast<NetBehaviour*>(comps[n.components_seen_].get())) n.behaviours_.push_back(nb);
  return n.behaviours_;
}

void Network::on_instantiate(const net::Entity& ne) {
  NetworkObject* object = nullptr;
  Entity* e = world_.Instantiate(ne.path, ne.position, ne.rotation, nullptr, [&](Entity& copy) {
    NetworkObject* n = copy.Get<NetworkObject>();
    if (!n) n = copy.Add<NetworkObject>();
    n->id = ne.id;
    n->path = ne.path;
    n->instantiation_data = ne.data;
    n->network_ = this;
    object = n;
  });
  if (!e) {
    log_error("networked entity " + std::to_string(ne.id) + ": no template \"" + ne.path + "\"; ignored");
    return;
  }
  // Covers the case where the callback above did not run but the template already carries a
  // NetworkObject.
  if (!object) object = e->Get<NetworkObject>();
  entities_[ne.id] = e->ref();
  if (!object) return;
  // Indexed before the creation step, so a behaviour can find its own entity by id from
  // OnNetworkCreate.
  index(ne.id, *object);
  // The creation step, in component order.
  for (size_t i = 0; i < behaviours(*e, *object).size(); ++i) object->behaviours_[i]->OnNetworkCreate(ne.data);
  // Every copy marks it alike, so whichever client comes to control the entity streams it alike.
  bool streams = false, on_change = true;
  // One streaming behaviour that does not stream on change is enough to keep the whole entity off
  // that mode, because they share one stream.
  for (const NetBehaviour* nb : behaviours(*e, *object))
    if (nb->Streams()) {
      streams = true;
      on_change = on_change && nb->StreamsOnChange();
    }
  if (streams && on_change) client_.set_stream_on_change(ne.id, true);
}

void Network::on_destroy(const net::Entity& ne) {
  // Recorded before the early return, so a departure is remembered even when no entity was made
  // for it.
  remember_departed(ne);
  auto it = entities_.find(ne.id);
  if (it == entities_.end()) return;
  if (Entity* e = it->second.get()) world_.Destroy(e);
  // Looked up again after Destroy: had the object been deleted there, its destructor would have
  // unindexed it and nothing is found.
  if (NetworkObject* n = by_id_.find(ne.id)) unindex(*n);
  entities_.erase(ne.id);
}

// Every behaviour on the entity that registered the name gets the message, each with its own check
// of kinds and rules. A refused message still counts as handled, so "names no method" is logged
// only when no behaviour knows the name.
void Network::on_message(const net::Entity& ne, std::string_view name, const net::ValueList& args,
                         net::PlayerNumber sender) {
  NetworkObject* object = nullptr;
  Entity* e = find(ne.id, &object);
  if (!e || !object) return;
  bool handled = false;
  for (size_t i = 0; i < behaviours(*e, *object).size(); ++i) {
    NetBehaviour* nb = object->behaviours_[i];
    NetBehaviour::Handler* handler = nb->find_rpc(name);
    if (!handler) continue;
    handled = true;
    const auto& kinds = handler->kinds;
    // Count and kinds must match exactly, without conversion: for a handler taking (int, float),
    // the arguments (int, int) are dropped.
    bool fits = args.size() == kinds.size();
    for (size_t k = 0; fits && k < kinds.size(); ++k) fits = args[k].kind() == kinds[k];
    if (!fits) {
      std::string got;
      for (const auto& a : args) got += std::string(got.empty() ? "" : ", ") + kind_name(a.kind());
      log_peer_fault(ne.path + "\n" + std::string(name) + "\nfit",
                     "message " + std::string(name) + " for " + e->name + " from player " + std::to_string(sender) +
                         " has arguments (" + got + ") that do not fit; dropped");
      continue;
    }
    if (!keeps_rules(*handler, *e, *object, name, sender)) continue;
    auto fn = handler->fn;  // the handler may replace itself
    fn(args, NetBehaviour::Message{sender});
  }
  if (!handled)
    log_peer_fault(ne.path + "\n" + std::string(name) + "\nmethod", "message " + std::string(name) + " for " + e->name +
                                                                        " from player " + std::to_string(sender) +
                                                                        " names no method; dropped");
}

bool Network::on_write_stream(const net::Entity& ne, net::ValueList& out) {
  NetworkObject* object = nullptr;
  Entity* e = find(ne.id, &object);
  // An inactive entity sends no stream; false also tells the client that no behaviour had anything
  // to write.
  if (!e || !object || !e->active_in_hierarchy()) return false;
  bool any = false;
  for (size_t i = 0; i < behaviours(*e, *object).size(); ++i)
    if (NetBehaviour* nb = object->behaviours_[i]; nb->Streams()) {
      nb->OnWriteStream(out);
      any = true;
    }
  return any;
}

void Network::on_read_stream(const net::Entity& ne, const net::ValueList& values) {
  NetworkObject* object = nullptr;
  Entity* e = find(ne.id, &object);
  if (!e || !object) return;
  size_t at = 0;
  for (size_t i = 0; i < behaviours(*e, *object).size(); ++i)
    if (NetBehaviour* nb = object->behaviours_[i]; nb->Streams()) {
      // The list has no markers between behaviours, so after a misfit the start of the next one's
      // values is unknown and the rest must be dropped. Behaviours already read keep what they
      // took.
      if (!nb->OnReadStream(values, at)) {
        log_peer_fault(ne.path + "\nstream",
                       "stream for " + e->name + " (id " + std::to_string(ne.id) + ") does not fit; rest dropped");
        return;
      }
    }
}

void Network::on_owner_changed(const net::Entity& ne, net::PlayerNumber previous) {
  NetworkObject* object = nullptr;
  Entity* e = find(ne.id, &object);
  if (!e || !object) return;
  for (size_t i = 0; i < behaviours(*e, *object).size(); ++i) object->behaviours_[i]->OnOwnerChanged(previous);
}

// Clears everything tied to the room. Budgets and departed records go too, because player numbers
// and entity ids mean something only within one room. Back pointers are cleared before the index,
// as objects may still exist for a while after Destroy.
void Network::forget_all() {
  departed_.clear();
  sender_budgets_.clear();
  for (auto& [id, ref] : entities_)
    if (Entity* e = ref.get()) world_.Destroy(e);
  by_id_.for_each([](net::NetId, NetworkObject* n) { n->indexed_by_ = nullptr; });
  by_id_.clear();
  entities_.clear();
}

void Network::on_load_scene(std::string_view scene) {
  // Raised before the load starts, because scene_loaded_hook ignores loads that do not have it
  // set.
  loading_scene_ = true;
  world_.LoadScene(std::string(scene));
  if (!world_.scene_pending()) {  // unknown scene: do not hold the network back forever
    loading_scene_ = false;
    client_.scene_loaded();
  }
}

// The client library has logged the refusal already, at the level its kind deserves (a stream that
// crossed a hand-over on the way is part of a match; a refused transfer is not).
void Network::on_refused(std::string_view op, std::string_view reason, net::NetId id) {
  // `flow` is optional; without it the event ends here, as in the forwarding methods below.
  if (flow) flow->on_refused(op, reason, id);
}

// Flow events go on to the game.
void Network::on_connected() {
  if (flow) flow->on_connected();
}
void Network::on_connection_failed(net::Cause c) {
  if (flow) flow->on_connection_failed(c);
}
void Network::on_disconnected(net::Cause c) {
  // The entities go first, so the game's handler does not act on objects of a room it is no longer
  // in; on_left_room keeps the same order.
  forget_all();
  if (flow) flow->on_disconnected(c);
}
void Network::on_joined_lobby() {
  if (flow) flow->on_joined_lobby();
}
void Network::on_room_list() {
  if (flow) flow->on_room_list();
}
void Network::on_created_room() {
  if (flow) flow->on_created_room();
}
void Network::on_joined_room() {
  if (flow) flow->on_joined_room();
}
void Network::on_join_failed(std::string_view room, std::string_view reason) {
  if (flow) flow->on_join_failed(room, reason);
}
void Network::on_left_room() {
  forget_all();
  if (flow) flow->on_left_room();
}
void Network::on_player_entered(const net::Player& p) {
  if (flow) flow->on_player_entered(p);
}
void Network::on_player_left(const net::Player& p) {
  if (flow) flow->on_player_left(p);
}
void Network::on_properties_changed(const net::Player& p, const net::Properties& changed) {
  if (flow) flow->on_properties_changed(p, changed);
}
void Network::on_master_changed(net::PlayerNumber m) {
  if (flow) flow->on_master_changed(m);
}

}  // namespace plat

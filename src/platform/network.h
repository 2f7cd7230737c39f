// Networked entities: the bridge between the relay's client library and the world.
//
//   NetworkObject   the network id, owner and creator of one entity's copy on this client
//   NetBehaviour    a behaviour of a networked entity: creation step, stream blocks, messages by name
//   NetTransform    position and rotation following for remote copies
//   Network         turns the client library's events into entities, messages and stream reads
//
// A networked entity exists as one copy on every client of the room; the copy of the client that
// controls it (its owner, or the master client for room entities) decides, and writes its stream.
#pragma once
#include "platform/net/client.h"
#include "platform/net/id_index.h"
#include "platform/net/log_throttle.h"
#include "platform/world.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

class Network;
class NetBehaviour;

class NetworkObject final : public Component {
 public:
  ~NetworkObject() override;

  net::NetId id = net::kNoId;
  std::string path;  // resource path it was created from
  net::ValueList instantiation_data;

  // This client decides for the entity.
  bool is_mine() const;
  net::PlayerNumber owner() const;
  net::PlayerNumber creator() const;
  // The network this copy belongs to (nullptr for an entity made outside a room).
  Network* network() const { return network_; }

 private:
  friend class Network;
  Network* network_ = nullptr;
  // The network whose index of ids holds this object, and under which id; it leaves the index
  // when it is destroyed with its entity.
  Network* indexed_by_ = nullptr;
  net::NetId indexed_id_ = net::kNoId;
  // The entity's NetBehaviours in component order, as far as its components have been looked
  // through (components are only ever added, so the ones seen stay as they are).
  std::vector<NetBehaviour*> behaviours_;
  size_t components_seen_ = 0;
};

class NetBehaviour : public Behaviour {
 public:
  // Components stay with their entity until it goes, so once found it is kept (asked every step).
  NetworkObject* network_object() const {
    if (!network_object_) network_object_ = entity().Get<NetworkObject>();
    return network_object_;
  }
  // True for a local copy, and for entities that are not networked at all.
  bool IsMine() const;

  // The creation step: runs after Awake and before Start, with the instantiation data.
  virtual void OnNetworkCreate(const net::ValueList& /*data*/) {}
  virtual void OnOwnerChanged(net::PlayerNumber /*previous*/) {}

  // State stream: every streaming behaviour of the entity writes one block, in component order,
  // and the remote copies read the blocks in the same order.
  virtual bool Streams() const { return false; }
  virtual void OnWriteStream(net::ValueList& /*out*/) {}
  // Reads this behaviour's block from values[at...], advancing at; false when it does not fit.
  virtual bool OnReadStream(const net::ValueList& /*values*/, size_t& /*at*/) { return true; }
  // True when reading this behaviour's block again with the same values changes nothing on a
  // remote copy. An entity whose streaming behaviours all say so is streamed only when its values
  // change (the relay keeps the latest for clients that join later).
  virtual bool StreamsOnChange() const { return false; }

  // Messages by method name. A message whose arguments do not have these kinds is dropped with a
  // log line, as is one naming a method the entity does not have (throttled: a peer may send one
  // with every update).
  void Rpc(std::string name, std::vector<net::Value::Kind> kinds, std::function<void(const net::ValueList&)> fn);
  // The same, for a handler that weighs who sent the message (a peer's claim it must check).
  struct Message {
    net::PlayerNumber sender = net::kRoom;  // the sending player; this client's own number for its own
  };
  void Rpc(std::string name, std::vector<net::Value::Kind> kinds,
           std::function<void(const net::ValueList&, const Message&)> fn);
  // Who may send a message and how often it counts. A message that breaks its rules is dropped
  // before its handler runs, with a throttled line naming the sender, on every client alike (the
  // sender's own copy included): a peer cannot make the game do more than the game itself asks.
  enum class From {
    anyone,
    controller,  // the client that controls the entity
    creator,     // the player that created it
  };
  struct RpcRules {
    From from = From::anyone;  // whose message counts
    float period = 0;          // seconds: on average at most one per period for each entity
                               // (two may come close together after a delay on the way); 0: any
    float per_sender = 0;      // at most this many a second from one sender over all entities
                               // with a message of this name (a second's worth may come at once); 0: any
  };
  void Rpc(std::string name, std::vector<net::Value::Kind> kinds, RpcRules rules,
           std::function<void(const net::ValueList&, const Message&)> fn);
  // Sends to every copy of this entity (this copy included).
  bool SendRpc(std::string_view name, net::Target target, const net::ValueList& args);

 private:
  friend class Network;
  struct Handler {
    std::vector<net::Value::Kind> kinds;
    std::function<void(const net::ValueList&, const Message&)> fn;
    RpcRules rules;
    double tokens = 2;     // messages this entity may still have counted now (of at most 2)
    double refilled = -1;  // seconds of the network's clock when tokens were last brought up to date
  };
  // Looked up by the name as it arrives, in order: a behaviour has a few messages, and a room
  // thousands of behaviours, for which a hash table's nodes and buckets would cost several times
  // the handlers themselves.
  struct NamedHandler {
    std::string name;
    Handler handler;
  };
  std::vector<NamedHandler> rpcs_;
  Handler* find_rpc(std::string_view name);
  mutable NetworkObject* network_object_ = nullptr;
};

// Remote copies ease towards the controller's position and rotation between stream updates, and
// take the controller's animator flags (the first Animator on the entity or under it).
//
// Position and rotation are written rounded (to position_step and rotation_step), so a body that
// rests while its physics settles in the last bits writes the same values again, which are then not
// sent (see StreamsOnChange).
class NetTransform final : public NetBehaviour {
 public:
  float snap_distance = 10;                 // world units: farther than this, a remote copy jumps
  float position_step = 0.01f;              // world units
  float rotation_step = 0.1f;               // degrees
  std::vector<std::string> flags{"a_Atk"};  // animator flags that follow the controller
  bool Streams() const override { return true; }
  // The same goal again sets the same course: a copy that stands still needs no update.
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(net::ValueList& out) override;
  bool OnReadStream(const net::ValueList& values, size_t& at) override;
  void Update() override;

 private:
  bool has_goal_ = false;
  Vec2 goal_{};
  float goal_rot_ = 0;
  float speed_ = 0;      // world units per second to arrive within one stream period
  float rot_speed_ = 0;  // degrees per second
};

class Network : public net::Listener {
 public:
  Network(World& world, net::Client& client);
  ~Network() override;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  World& world() { return world_; }
  net::Client& client() { return client_; }

  // Creates a networked entity on every client; this client's copy exists (creation step run) on return.
  Entity* Instantiate(std::string_view path, Vec3 position, float rotation, const net::ValueList& data,
                      bool room_entity = false);
  // Networked destroy; false when this client does not control the entity. Should the relay refuse
  // it, the entity is made again where it stood (creation step run again, its state from the next
  // stream update).
  bool Destroy(Entity* e);
  Entity* Find(net::NetId id) const;

  // The player whose client decides for the entity: its owner while the owner is in the room,
  // otherwise the master client. kRoom outside a room.
  net::PlayerNumber Controller(const NetworkObject& n) const;

  // Networked entities that went on this client (destroyed by their controller, or cleaned up with
  // a player), kept for kDepartedKeep seconds so that a message about one (a kill reward, say) can
  // be weighed against what this client saw. Each is the entity as it was when it went.
  struct Departed {
    net::NetId id = net::kNoId;
    std::string path;
    net::ValueList data;  // instantiation data
    net::PlayerNumber creator = net::kRoom;
    net::PlayerNumber controller = net::kRoom;  // who decided for it when it went
    double at = 0;                              // seconds of the network's clock
    bool claimed = false;                       // a message has already been paid against it
  };
  static constexpr double kDepartedKeep = 10;   // seconds
  static constexpr size_t kDepartedMax = 4096;  // the oldest go first beyond this many
  Departed* FindDeparted(net::NetId id);

  // Connection, lobby and room events go on to this listener (the game's flow).
  net::Listener* flow = nullptr;
  // The world's frame services the client with the real clock. Tests that step time themselves
  // (client.service(now) before each frame) turn this off, so one clock drives the client.
  bool service_each_frame = true;

  // Once per frame, before the world's frame (the world's net hook calls it).
  void Service();

 private:
  void on_connected() override;
  void on_connection_failed(net::Cause c) override;
  void on_disconnected(net::Cause c) override;
  void on_joined_lobby() override;
  void on_room_list() override;
  void on_created_room() override;
  void on_joined_room() override;
  void on_join_failed(std::string_view room, std::string_view reason) override;
  void on_left_room() override;
  void on_player_entered(const net::Player& p) override;
  void on_player_left(const net::Player& p) override;
  void on_properties_changed(const net::Player& p, const net::Properties& changed) override;
  void on_master_changed(net::PlayerNumber m) override;
  void on_load_scene(std::string_view scene) override;
  void on_instantiate(const net::Entity& e) override;
  void on_destroy(const net::Entity& e) override;
  void on_message(const net::Entity& e, std::string_view name, const net::ValueList& args,
                  net::PlayerNumber sender) override;
  bool on_write_stream(const net::Entity& e, net::ValueList& out) override;
  void on_read_stream(const net::Entity& e, const net::ValueList& values) override;
  void on_owner_changed(const net::Entity& e, net::PlayerNumber previous) override;
  void on_refused(std::string_view op, std::string_view reason, net::NetId id) override;

  friend class NetworkObject;
  void index(net::NetId id, NetworkObject& n);
  void unindex(NetworkObject& n);
  // The live copy of a networked entity and its network object, or nullptr.
  Entity* find(net::NetId id, NetworkObject** object) const;
  // The entity's NetBehaviours, brought up to date with its components.
  static const std::vector<NetBehaviour*>& behaviours(Entity& e, NetworkObject& n);
  void forget_all();
  // Messages and streams from peers that this client cannot run: one line at once for each
  // (resource path, method) and fault, then at most one summary line per 10 s.
  void log_peer_fault(std::string_view kind, const std::string& line);

  // The network's clock, seconds.
  double seconds() const;
  void remember_departed(const net::Entity& ne);
  // Whether a peer's message keeps its handler's rules; counts it when it does.
  bool keeps_rules(NetBehaviour::Handler& h, const Entity& e, const NetworkObject& n, std::string_view name,
                   net::PlayerNumber sender);

  World& world_;
  net::Client& client_;
  std::deque<Departed> departed_;  // oldest first
  // Per sender and message name: what it may still have counted, and when that was brought up to date.
  struct Sender_Budget {
    double tokens = 0;
    double refilled = -1;
  };
  std::map<std::pair<net::PlayerNumber, std::string>, Sender_Budget, std::less<>> sender_budgets_;
  std::unordered_map<net::NetId, Ref<Entity>> entities_;
  // The network objects of the entities in entities_ that still exist, by id.
  net::IdIndex<NetworkObject> by_id_;
  bool loading_scene_ = false;
  net::LogThrottle peer_faults_;
};

}  // namespace plat

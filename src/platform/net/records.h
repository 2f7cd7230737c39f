// What the client library tells the game: connection states and causes, players,
// rooms, networked entities and the settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/value.h"
#include "platform/types.h"

namespace plat::net {

// Network id of an entity: the same on every client of the room; -1 means none.
using NetId = int32_t;
inline constexpr NetId kNoId = -1;
// Player number: 1, 2, ... in joining order, never reused in a room. 0 is the room itself.
using PlayerNumber = int32_t;
inline constexpr PlayerNumber kRoom = 0;

// The client's detailed connection state; state_name() gives the names shown to players.
enum class State {
  Disconnected,    // no connection
  Connecting,      // opening the connection to the region's relay
  Authenticating,  // connected, waiting for the relay to accept Hello
  JoinedLobby,     // in the region's default lobby: room list available
  Joining,         // join-or-create sent
  Joined,          // in a room
  Leaving,         // leave sent, going back to the lobby
  Disconnecting,   // disconnect asked for, waiting for the connection to close
  Reconnecting,    // the connection broke in a room: its seat is kept while the client connects again
};
const char* state_name(State s);

// Why a connection failed or ended.
enum class Cause {
  None,
  InvalidAddress,      // the region maps to no usable address
  ConnectFailed,       // the relay could not be reached or refused the WebSocket
  InvalidRegion,       // the relay does not serve the region
  ProtocolMismatch,    // the relay speaks another protocol version
  ClientTimeout,       // nothing heard from the relay within the client timeout
  ServerTimeout,       // the relay heard nothing from this client within its idle timeout
  BackgroundTimeout,   // the application stayed in the background longer than its timeout
  SlowClient,          // the relay dropped this client for not keeping up with its traffic
  MessageTooLarge,     // the relay refused a message over its size limit
  PolicyViolation,     // the relay dropped this client for malformed or flooding frames
  ServerShutdown,      // the relay is shutting down
  ServerClosed,        // the relay closed the connection for another reason
  ConnectionLost,      // the connection broke
  DisconnectByClient,  // this client asked to disconnect
};
const char* cause_name(Cause c);

enum class Target {
  All,           // every client; the sender runs it at once
  AllViaServer,  // every client; the sender runs it when the relay returns it
};

struct RoomInfo {
  std::string name;
  int players = 0;
  int max_players = 0;
};

struct Player {
  PlayerNumber number = 0;
  std::string nickname;
  Properties properties;
  bool is_local = false;
  bool away = false;  // its connection broke; the relay keeps its seat while it reconnects
  // The property's value, or Null when absent.
  const Value& property(std::string_view key) const;
};

// One networked entity as this client knows it.
struct Entity {
  NetId id = kNoId;
  std::string path;               // resource path of its template ("Player", "Hero/Hero0", "mon01", ...)
  PlayerNumber owner = kRoom;     // current owner; kRoom for room entities nobody took over
  PlayerNumber creator = kRoom;   // kRoom for room entities
  plat::Vec3 position;            // at creation (where it stood, for one a refused destroy brought back), world units
  float rotation = 0;             // as position, degrees about z
  ValueList data;                 // instantiation data
  bool stream_on_change = false;  // its controller sends state when it changes (Settings::stream_resend)
};

struct CreateOptions {
  bool room_entity = false;  // created and owned by the room (master client only)
  bool stream_on_change = false;
};

struct Settings {
  double send_rate = 10;            // outgoing frames per second
  double stream_rate = 5;           // state stream writes per second
  double background_timeout = 60;   // seconds the connection is kept while the application is in the background
  bool sync_scene_loading = false;  // the master client's scene loads on every client of the room
  double client_timeout = 10;       // seconds without a word from the relay before giving up
  double ping_interval = 1;         // seconds between keep-alives, sent whatever else goes out
  // An entity streamed on change sends its values when they change, once more within stream_resend
  // seconds of the change, so that whatever crossed the change on the way (a hand-over, an update the
  // relay refused) is set right within that time, and then every stream_refresh seconds while they
  // stay the same, for a copy that drifted by itself (a node's copy drained by a hit only its own
  // client saw). Every copy of a quiet room refreshed each second would cost about as much as the
  // changes. 0: none of that resend.
  double stream_resend = 1;
  double stream_refresh = 10;
};

}  // namespace plat::net

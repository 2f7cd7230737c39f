// What the client library reports to the game. Every call comes on the thread
// that calls Client::service() (the game's main loop), between frames; a few
// come straight from the call that causes them (the creator's creation step
// from Client::create, a message to All from Client::send).
#pragma once
#include <string_view>

#include "platform/net/records.h"

namespace plat::net {

class Listener {
 public:
  virtual ~Listener() = default;

  // ---- connection
  // The relay accepted this client; it is in the default lobby now.
  virtual void on_connected() {}
  // A connect attempt ended before the lobby was reached.
  virtual void on_connection_failed(Cause) {}
  // An established connection ended.
  virtual void on_disconnected(Cause) {}

  // ---- lobby
  virtual void on_joined_lobby() {}
  // Client::room_list() changed.
  virtual void on_room_list() {}

  // ---- room
  // This join created the room (comes just before on_joined_room).
  virtual void on_created_room() {}
  virtual void on_joined_room() {}
  // A join-or-create was refused (full room, ...); the client stays in the lobby.
  virtual void on_join_failed(std::string_view /*room*/, std::string_view /*reason*/) {}
  // The client left its room and is back in the lobby (its entities are forgotten without on_destroy).
  virtual void on_left_room() {}
  virtual void on_player_entered(const Player&) {}
  // After the player's clean-up: its entities are destroyed, what it held returned.
  virtual void on_player_left(const Player&) {}
  // `changed` holds the keys that changed, Null for deleted ones.
  virtual void on_properties_changed(const Player&, const Properties& /*changed*/) {}
  // The player's connection broke and its seat waits for it (Player::away), or it is back.
  virtual void on_player_away(const Player&) {}
  virtual void on_master_changed(PlayerNumber /*new_master*/) {}
  // Load this scene, then call Client::scene_loaded(); network events wait until then.
  virtual void on_load_scene(std::string_view /*scene*/) {}

  // ---- entities
  // The creation step of a networked entity, with its instantiation data. It comes again for an
  // entity this client destroyed when the relay refused the destroy: the entity is back.
  virtual void on_instantiate(const Entity&) {}
  // Just before the entity is forgotten.
  virtual void on_destroy(const Entity&) {}
  virtual void on_message(const Entity&, std::string_view /*name*/, const ValueList& /*args*/,
                          PlayerNumber /*sender*/) {}
  // At the stream rate, for each entity this client controls: fill `out` and
  // return true to send it.
  virtual bool on_write_stream(const Entity&, ValueList& /*out*/) { return false; }
  // State from the entity's controller.
  virtual void on_read_stream(const Entity&, const ValueList& /*values*/) {}
  // Also when a transfer of this client's was refused: the owner goes back to the relay's.
  virtual void on_owner_changed(const Entity&, PlayerNumber /*previous*/) {}
  // The relay did not apply an operation of this client (names of the operation and reason).
  virtual void on_refused(std::string_view /*op*/, std::string_view /*reason*/, NetId /*id*/) {}
};

}  // namespace plat::net

// The match controller: sets the player up in the room on the first frame in it (a free palette
// colour, score 0, the commander), takes the client back to the lobby when the room is left, away
// from the match on a disconnect, and hands the master role on when the application is paused.
//
// While it lives it is the network's flow listener; the events it does not handle go on to the
// listener that was there before it (the session that joined the room).
#pragma once
#include "platform/entity.h"
#include "platform/net/listener.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {
class Network;
}

class ConnectAndJoinRandom final : public plat::Behaviour, private plat::net::Listener {
 public:
  // The match context's show_interstitial replaces the advertising layer's interstitial when set
  // (tests count the showings).
  bool AutoConnect = true;       // read by no behaviour
  bool ConnectInUpdate = false;  // the player has been set up in this room

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void SetHERO();
  void goto_RmExit();
  void AdsShow();
  // The application was paused (true) or resumed (false).
  void OnApplicationPause(bool paused) override;

  // A palette index in 0..colors-1 that is not in `taken` (players without one count as 0); -1
  // when every index is taken. Draws as the game does: uniformly, again while taken.
  static int ChooseColor(const std::vector<int>& taken, int colors);
  // Two players who arrive together read each other without a colour and may draw the same one.
  // The rule that settles it, every frame on every client for its own player: when a player with a
  // lower number holds this player's colour, this player draws again among the colours the others
  // hold. The lowest number of any clash keeps its colour, so each round settles one more player.
  // `others`: (player number, colour) of the other players that have one.
  static bool MustRedraw(int mine, int my_number, const std::vector<std::pair<int, int>>& others);

 private:
  void keep_own_color();  // draws again on a clash (MustRedraw)
  void on_connection_failed(plat::net::Cause c) override;
  void on_left_room() override;
  void on_disconnected(plat::net::Cause c) override;
  void on_joined_room() override;
  // Passed on to the previous listener.
  void on_connected() override;
  void on_joined_lobby() override;
  void on_room_list() override;
  void on_created_room() override;
  void on_join_failed(std::string_view room, std::string_view reason) override;
  void on_player_entered(const plat::net::Player& p) override;
  void on_player_left(const plat::net::Player& p) override;
  void on_properties_changed(const plat::net::Player& p, const plat::net::Properties& changed) override;
  void on_master_changed(plat::net::PlayerNumber m) override;
  void on_refused(std::string_view op, std::string_view reason, plat::net::NetId id) override;

  plat::Network* network_ = nullptr;  // the network it listens to
  std::string room_;                  // the room this match is played in
  plat::net::Listener* previous_ = nullptr;
};

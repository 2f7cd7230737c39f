// The lobby: connects to the chosen region's relay, shows the player's name and the region's 15
// rooms with their player counts, joins the pressed room and makes the synchronized load of the
// match scene; also the region change (disconnect, then this lobby again), the back button (the
// start screen) and the two one-match extras, the test start ("test") and the rewarded video.
//
// While it lives it is the network's flow listener (connection, lobby and room events).
#pragma once
#include "platform/entity.h"
#include "platform/gfx/widgets.h"
#include "platform/net/listener.h"
#include "platform/prefs.h"

#include <functional>
#include <string>
#include <string_view>

namespace plat {
class Network;
}

class ConnectLobby final : public plat::Behaviour, private plat::net::Listener {
 public:
  static constexpr int kRooms = 15;                       // rooms of a region: "<region> 0" .. "<region> 14"
  static constexpr int kMaxPlayers = 12;                  // players a room holds
  static constexpr float kListDelay = 1;                  // seconds from entering the lobby to drawing the list
  static constexpr float kReconnectDelay = 2;             // seconds from a region change to the second disconnect
  static constexpr double kLobbyBackgroundTimeout = 200;  // seconds in the background before disconnecting
  static constexpr float kFirstRetry = 1;                 // seconds from a failed connection attempt to the next
  static constexpr float kLongestRetry = 10;              // seconds between attempts at most

  // The match context's hooks (model/match_context.h) say what the rewarded-video button does
  // (empty: only the promise of the start bonus, preference "reward" = 1, logged "reward"), what
  // runs just before each connection attempt (the game hosts its own relay anew there when the one
  // it played on has gone), and the words for a failed connection that only the program knows
  // (another program holds the port of the relay it hosts; empty: the lobby's own words).

  static constexpr const char* kConnectingTitle = "Connecting...";
  static constexpr const char* kFailedTitle = "Not connected";
  static constexpr const char* kHint = "Choose a region and a name, then press a room to play.";
  static constexpr const char* kFailedHint = "Not connected: press Retry, or choose another region.";
  // The lobby's hint: kHint, or which extras (test start, rewarded bonus) wait for the next match.
  static std::string ArmedHint(const plat::Prefs& prefs);

  bool ConnectInUpdate = false;           // a connection attempt of this lobby has not yet succeeded
  plat::Ref<plat::UiText> txt_status;     // the connection state's name
  plat::Ref<plat::Entity> panel_lobby;    // the room list: its children are the room buttons
  plat::Ref<plat::UiDropdown> dropboxSV;  // region: entry 0 Europe, 1 the US, any other Asia
  std::string str_server;                 // the region text in use: "eu", "us" or "asie"
  plat::Ref<plat::UiInputField> inputName;
  bool dis_recon = false;  // the coming disconnect was asked for by a region change
  plat::Ref<plat::Entity> panel_connecting;
  plat::Ref<plat::UiText> text_connecting;
  // Beyond the fields above, so that a failed attempt reads as one: the connecting panel's title,
  // its retry button (shown only after a failure) and the hint under the room list.
  plat::Ref<plat::UiText> title_connecting;
  plat::Ref<plat::Entity> btn_retry;
  plat::Ref<plat::UiText> txt_hint;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void RefresRoomList();
  void reLobby();
  void BtnRoomJoin(const std::string& name);
  void setName();
  void setServer(const plat::UiDropdown& dropdown);
  void btnBack();
  void TEST_ADDItem();
  void TEST_Reward();
  // The retry button: forgets the failure and connects again at the next frame.
  void Retry();

  // A room button's player count: "<players>/12".
  static std::string CountText(int players);

 private:
  void on_joined_lobby() override;
  void on_joined_room() override;
  void on_created_room() override;
  void on_connection_failed(plat::net::Cause c) override;
  void on_disconnected(plat::net::Cause c) override;
  void on_join_failed(std::string_view room, std::string_view reason) override;
  void on_room_list() override;
  // The counts of the buttons already drawn, from the room list the relay sent last; the buttons
  // themselves stay where they are.
  void redraw_counts();
  // The status lines, the connecting panel's title, the retry button and the hint, by whether the
  // last attempt failed.
  void show_state();
  // The scene a disconnect leads to: this lobby again after a region change (when the internet
  // is reachable), else the start screen.
  void leave_after_disconnect();
  // Disconnects; with no connection to close there is no event to wait for, so it moves on now.
  void disconnect();
  // The headless run's presses, once the list is drawn.
  void pilot_presses();
  // After a failed attempt: the next one after a backoff (1, 2, 4 ... up to kLongestRetry
  // seconds, with jitter, so the clients of a relay that comes back do not all return at once).
  void retry_later();
  // The words the status line adds while a retry waits.
  std::string retry_words() const;

  plat::Network* network_ = nullptr;
  plat::net::Listener* previous_ = nullptr;
  std::string failure_;  // why the last connection attempt failed, in words (empty: none)
  int retries_ = 0;      // failed attempts in a row
  float retry_at_ = -1;  // world time of the next attempt (< 0: none waits)
};

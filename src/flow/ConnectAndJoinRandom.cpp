/*
 * Sets the local player up in a room, keeps its colour distinct and chooses the scene that follows
 * the match. Start puts this object in front of the current network listener and OnDestroy puts
 * that one back. Update waits until the client is in a room, runs SetHERO once, and on later
 * frames settles colour clashes. Colours are player properties that every client reads, so each
 * client corrects only its own player. Leaving the room leads to the lobby after a delay, while a
 * disconnect changes scene at once.
 */
#include "flow/ConnectAndJoinRandom.h"

#include "ads/ads_calls.h"
#include "flow/flow_settings.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/widgets.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/world.h"

#include <algorithm>

namespace {
constexpr double kMatchBackgroundTimeout = 5;  // seconds in the background before the client disconnects
constexpr float kExitDelay = 2;                // seconds from leaving the room to the lobby
}  // namespace

// Counting the free colours first guarantees that the redraw loop ends. With taken {0, 2, 2} and 4
// colours, 1 and 3 are free, so a draw of 2 is repeated until one of them comes up. Duplicates in
// `taken` do no harm, because colours are counted, not entries.
int ConnectAndJoinRandom::ChooseColor(const std::vector<int>& taken, int colors) {
  int free_count = 0;
  for (int c = 0; c < colors; ++c) free_count += std::find(taken.begin(), taken.end(), c) == taken.end();
  if (free_count == 0) return -1;  // the catalogue has more colours than a room has players
  int c = plat::Random::Range(0, colors);
  while (std::find(taken.begin(), taken.end(), c) != taken.end()) c = plat::Random::Range(0, colors);
  return c;
}

// Invoke and IsInvoking find these methods by name, so the strings here must match the ones used
// there.
void ConnectAndJoinRandom::Awake() {
  Method("goto_RmExit", [this] { goto_RmExit(); });
  // A headless run's exit: the match's Exit button, pressed as a player would.
  Method("pilot_exit", [this] {
    for (const auto& e : world().entities())
      if (auto* b = e->Get<plat::UiButton>(); b && e->name == "BtnExit" && b->on_click && !e->destroying()) {
        // Returns right after the click, since the handler may change the entities this loop is
        // walking.
        b->on_click();
        return;
      }
  });
}

// Without a network, Update does nothing. The earlier listener has to be saved before it is
// replaced, or OnDestroy would have nothing to restore.
void ConnectAndJoinRandom::Start() {
  network_ = world().network();
  if (!network_) return;
  previous_ = network_->flow;
  network_->flow = this;
  network_->client().set_background_timeout(kMatchBackgroundTimeout);
}

// Restores the earlier listener only if this one is still installed, so a listener set later is
// not overwritten.
void ConnectAndJoinRandom::OnDestroy() {
  // The network may have gone before the scene (end of the program): touch it only while it serves the world.
  if (network_ && world().network() == network_ && network_->flow == this) network_->flow = previous_;
  network_ = nullptr;
}

// Example: players 1, 3 and 4 all hold colour 5. Player 1 sees no lower number and keeps it, while
// 3 and 4 draw again. The strict comparison leaves exactly one keeper per clash.
bool ConnectAndJoinRandom::MustRedraw(int mine, int my_number, const std::vector<std::pair<int, int>>& others) {
  for (const auto& [number, color] : others)
    if (color == mine && number < my_number) return true;
  return false;
}

void ConnectAndJoinRandom::keep_own_color() {
  plat::net::Client& client = network_->client();
  const plat::net::Player* me = client.local_player();
  if (!me) return;
  const plat::net::Value& mine = me->property(prop::kColor);
  if (mine.is_null()) return;
  std::vector<std::pair<int, int>> others;  // (player number, colour) of the others that have one
  std::vector<int> taken;                   // every other player's colour, 0 for one without
  for (const plat::net::Player* p : client.players()) {
    if (p->number == me->number) continue;
    const plat::net::Value& c = p->property(prop::kColor);
    // A player without a colour blocks 0 for a new draw, but is left out of `others`, so it cannot
    // force the holder of 0 to draw again.
    taken.push_back(c.as_int(0));
    if (!c.is_null()) others.emplace_back(p->number, c.as_int(0));
  }
  if (!MustRedraw(mine.as_int(0), me->number, others)) return;
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  // Without a catalogue only index 0 exists.
  const int colors = data ? static_cast<int>(data->color.size()) : 1;
  const int c = ChooseColor(taken, colors);
  if (c < 0) return;  // no free colour: the palette is smaller than the room
  plat::log_info("color " + std::to_string(mine.as_int(0)) + " also held by an earlier player: now " +
                 std::to_string(c));
  client.set_properties({{prop::kColor, plat::net::Value(std::int32_t{c})}});
}

void ConnectAndJoinRandom::Update() {
  // Stands before the setup below, so the first clash check comes the frame after SetHERO.
  if (ConnectInUpdate && network_ && network_->client().in_room()) keep_own_color();
  if (ConnectInUpdate || !network_ || !network_->client().in_room()) return;
  ConnectInUpdate = true;
  // Kept now because on_disconnected needs the name when the connection is already lost.
  room_ = network_->client().room_name();
  SetHERO();
  // A negative exit_after means no automatic exit; 0 is a valid delay.
  if (const double after = Match_Context::Of(world()).pilot.exit_after; after >= 0)
    Invoke("pilot_exit", static_cast<float>(after));
}

void ConnectAndJoinRandom::SetHERO() {
  plat::net::Client& client = network_->client();
  std::vector<int> taken;
  // The local player is in this list too, and without a colour it counts as 0.
  for (const plat::net::Player* p : client.players()) taken.push_back(p->property(prop::kColor).as_int(0));
  const Scr_GameData* data = Match_Context::Of(world()).Catalogue();
  const int colors = data ? static_cast<int>(data->color.size()) : 1;
  // ChooseColor gives -1 when nothing is free; that becomes 0, so the player still gets a valid
  // index. With one colour and taken {0}, the result is 0, shared with whoever holds it.
  const int c = std::max(0, ChooseColor(taken, colors));
  client.set_properties({{prop::kColor, plat::net::Value(std::int32_t{c})}});
  plat::log_info("OnJoinedRoom()");
  client.set_properties({{prop::kScore, plat::net::Value(std::int32_t{0})}});
  // With the built-in arena half of 200, a start within 180 on both axes stays at least 20 units
  // from the edge.
  const int x = plat::Random::Range(-180, 180);
  const int y = plat::Random::Range(-180, 180);
  // The lobby's TEST_ADDItem sets this flag and the lobby's Start clears it, so it lasts for one
  // visit; it puts the commander at the centre.
  const bool test = world().prefs().GetInt(pref::kTest, 0) == 1;
  const plat::Vec3 at = test ? plat::Vec3{} : plat::Vec3{static_cast<float>(x), static_cast<float>(y), 0};
  network_->Instantiate(path::kPlayer, at, 0, {});
}

void ConnectAndJoinRandom::goto_RmExit() {
  if (network_)
    network_->client().load_scene(scene::kRoomName);
  else
    world().LoadScene(scene::kRoomName);
}

void ConnectAndJoinRandom::AdsShow() {
  if (const auto& show_interstitial = Match_Context::Of(world()).show_interstitial) {
    show_interstitial();
    plat::log_info("ads");
  } else {
    ads::AdsShow(&world());  // the interstitial, then the log line "ads"
  }
}

void ConnectAndJoinRandom::OnApplicationPause(bool) {
  // Alone in the room there is nobody to take over the master role, so no request is made.
  if (network_ && network_->client().in_room() && !network_->client().others().empty()) {
    plat::net::Client& client = network_->client();
    const plat::net::Player* me = client.local_player();
    if (me) client.request_master(client.next_player(me->number));
  }
  plat::log_info("Pause");
}

void ConnectAndJoinRandom::on_connection_failed(plat::net::Cause c) {
  plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
}

void ConnectAndJoinRandom::on_left_room() {
  // The check keeps a second call from starting another timer. The delay runs from here, whatever
  // the interstitial does.
  if (!IsInvoking("goto_RmExit")) Invoke("goto_RmExit", kExitDelay);
  AdsShow();
  plat::log_info("OnLeftRoom");
}

// The stored name is used up by ConnectLobby::on_joined_lobby, which clears it before joining. It
// is empty if the connection drops before Update has set the player up, and then there is no room
// to return to.
void ConnectAndJoinRandom::on_disconnected(plat::net::Cause c) {
  // Lost, not left: the lobby takes the player back into this room once it is connected again.
  if (c != plat::net::Cause::DisconnectByClient && !room_.empty()) Match_Context::Of(world()).room_to_rejoin = room_;
  // The lobby needs a connection, so an offline device goes to the start screen.
  world().LoadScene(plat::System::internet_reachable() ? scene::kRoomName : scene::kRoomStart);
}

// Deliberately not passed on: Update notices the room by itself, and a listener such as
// ConnectLobby answers this event by loading the match scene.
void ConnectAndJoinRandom::on_joined_room() {}

// This and the handlers below only forward. `previous_` is a plain pointer, null if nobody
// listened before, so a listener it points to must outlive this object.
void ConnectAndJoinRandom::on_connected() {
  if (previous_) previous_->on_connected();
}
void ConnectAndJoinRandom::on_joined_lobby() {
  if (previous_) previous_->on_joined_lobby();
}
void ConnectAndJoinRandom::on_room_list() {
  if (previous_) previous_->on_room_list();
}
void ConnectAndJoinRandom::on_created_room() {
  if (previous_) previous_->on_created_room();
}
void ConnectAndJoinRandom::on_join_failed(std::string_view room, std::string_view reason) {
  if (previous_) previous_->on_join_failed(room, reason);
}
void ConnectAndJoinRandom::on_player_entered(const plat::net::Player& p) {
  if (previous_) previous_->on_player_entered(p);
}
void ConnectAndJoinRandom::on_player_left(const plat::net::Player& p) {
  if (previous_) previous_->on_player_left(p);
}
void ConnectAndJoinRandom::on_properties_changed(const plat::net::Player& p, const plat::net::Properties& changed) {
  if (previous_) previous_->on_properties_changed(p, changed);
}
void ConnectAndJoinRandom::on_master_changed(plat::net::PlayerNumber m) {
  if (previous_) previous_->on_master_changed(m);
}
void ConnectAndJoinRandom::on_refused(std::string_view op, std::string_view reason, plat::net::NetId id) {
  if (previous_) previous_->on_refused(op, reason, id);
}

#include "flow/ConnectLobby.h"

#include "ads/ads_calls.h"
#include "flow/flow_settings.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The region a region text names: "us" and "asie" theirs, any other text Europe.
std::string region_of(const std::string& server) {
  return server == region::kUs || server == region::kAsie ? server : region::kEu;
}

// What a failed connection attempt means to the player.
std::string failure_words(plat::net::Cause c, const std::string& region) {
  using plat::net::Cause;
  std::string why;
  switch (c) {
    case Cause::InvalidAddress: why = "no relay address is set for region " + region; break;
    case Cause::ConnectFailed:
      why = "the relay of region " + region + " cannot be reached";
      if (!plat::System::internet_reachable()) why += ": this device is offline";
      break;
    case Cause::InvalidRegion: why = "the relay does not serve region " + region; break;
    case Cause::ProtocolMismatch: why = "the relay runs another version of the game"; break;
    case Cause::ClientTimeout: why = "the relay of region " + region + " does not answer"; break;
    default: why = "the connection to region " + region + " failed"; break;
  }
  return why + " (" + plat::net::cause_name(c) + ")";
}

// The players of the room called `name` in the relay's list; a room not listed has none.
int players_in(const std::vector<plat::net::RoomInfo>& rooms, const std::string& name) {
  for (const plat::net::RoomInfo& r : rooms)
    if (r.name == name) return r.players;
  return 0;
}

plat::UiText* text_of(plat::Entity* e) { return e ? e->Get<plat::UiText>() : nullptr; }

}  // namespace

std::string ConnectLobby::CountText(int players) { return std::to_string(players) + "/" + std::to_string(kMaxPlayers); }

void ConnectLobby::Awake() {
  Method("RefresRoomList", [this] { RefresRoomList(); });
  Method("reLobby", [this] { reLobby(); });
}

void ConnectLobby::Start() {
  plat::Prefs& prefs = world().prefs();
  if (panel_connecting) panel_connecting->SetActive(true);
  prefs.SetInt(pref::kTest, 0);
  network_ = world().network();
  if (network_) {
    previous_ = network_->flow;
    network_->flow = this;
    network_->client().set_sync_scene_loading(true);
    network_->client().set_background_timeout(kLobbyBackgroundTimeout);
  }
  if (!prefs.HasKey(pref::kServer)) prefs.SetString(pref::kServer, region::kEu);
  str_server = prefs.GetString(pref::kServer, region::kEu);
  if (dropboxSV) dropboxSV->caption = str_server;
  if (!prefs.HasKey(pref::kName)) prefs.SetString(pref::kName, "gust" + std::to_string(plat::Random::Range(100, 1000)));
  if (inputName) {
    inputName->character_limit = static_cast<int>(flow::kMaxNameBytes);
    inputName->text = prefs.GetString(pref::kName);
  }
  show_state();
  if (network_ && network_->client().in_lobby()) RefresRoomList();
}

void ConnectLobby::OnDestroy() {
  // The network may have gone before the scene (end of the program): touch it only while it serves the world.
  if (network_ && world().network() == network_ && network_->flow == this) network_->flow = previous_;
  network_ = nullptr;
}

void ConnectLobby::Update() {
  // A disconnect has already chosen the next scene: no new connection from this one.
  if (!network_ || world().scene_pending()) return;
  plat::net::Client& client = network_->client();
  if (ConnectInUpdate && retry_at_ >= 0 && world().time() >= retry_at_ &&
      client.state() == plat::net::State::Disconnected) {
    retry_at_ = -1;
    ConnectInUpdate = false;  // the attempt below
  }
  if (ConnectInUpdate) {
    if (client.connected()) {
      ConnectInUpdate = false;
      retries_ = 0;
      if (panel_connecting) panel_connecting->SetActive(false);
    }
  } else if (client.state() == plat::net::State::Disconnected) {
    ConnectInUpdate = true;
    failure_.clear();
    Match_Context& match = Match_Context::Of(world());
    if (match.before_connect) match.before_connect();
    const Scr_GameData* data = match.Catalogue();
    client.connect(region_of(str_server), data ? data->verNet : std::string());
  }
  show_state();
}

void ConnectLobby::show_state() {
  const std::string state = network_ ? network_->client().state_name() : "";
  const bool failed = !failure_.empty();
  const std::string again = retry_words();
  if (txt_status) txt_status->text = (failed ? state + ": " + failure_ : state) + again;
  if (text_connecting) text_connecting->text = (failed ? failure_ : state) + again;
  if (title_connecting) title_connecting->text = failed ? kFailedTitle : kConnectingTitle;
  if (btn_retry) btn_retry->SetActive(failed);
  if (txt_hint) txt_hint->text = failed ? kFailedHint : ArmedHint(world().prefs());
}

std::string ConnectLobby::ArmedHint(const plat::Prefs& prefs) {
  // Until the next commander starts with them, the extras a press armed say so.
  const bool test = prefs.GetInt(pref::kTest, 0) == 1, bonus = prefs.GetInt(pref::kReward, 0) == 1;
  if (!test && !bonus) return kHint;
  const char* what = test && bonus ? "Test start and bonus" : test ? "Test start" : "Bonus";
  return std::string(what) + " armed for your next match: press a room to play.";
}

void ConnectLobby::Retry() {
  // A failed attempt leaves the client disconnected: the next frame connects again, without
  // waiting for the attempt the backoff has due later.
  if (failure_.empty()) return;
  failure_.clear();
  retry_at_ = -1;
  ConnectInUpdate = false;
  show_state();
}

void ConnectLobby::RefresRoomList() {
  if (panel_connecting) panel_connecting->SetActive(false);
  plat::log_info("RefresRoomList");
  if (!network_ || !network_->client().in_lobby() || !panel_lobby) return;
  const std::vector<plat::net::RoomInfo> rooms = network_->client().room_list();  // a snapshot
  for (plat::Entity* c : panel_lobby->children()) world().Destroy(c);
  for (int i = 0; i < kRooms; ++i) {
    const std::string name = str_server + " " + std::to_string(i);
    plat::Entity* button = world().Instantiate(path::kBtnRoom);
    if (!button) return;
    if (auto* t = text_of(button->child(0))) t->text = name;
    if (auto* t = text_of(button->child(1))) t->text = CountText(players_in(rooms, name));
    button->SetParent(panel_lobby.get(), false);
    if (auto* b = button->Get<plat::UiButton>()) b->on_click = [this, name] { BtnRoomJoin(name); };
  }
  pilot_presses();
}

void ConnectLobby::redraw_counts() {
  if (!network_ || !network_->client().in_lobby() || !panel_lobby) return;
  const std::vector<plat::net::RoomInfo>& rooms = network_->client().room_list();
  for (plat::Entity* c : panel_lobby->children()) {
    if (c->destroying()) continue;
    const plat::UiText* name = text_of(c->child(0));
    plat::UiText* count = text_of(c->child(1));
    if (name && count) count->text = CountText(players_in(rooms, name->text));
  }
}

void ConnectLobby::pilot_presses() {
  flow::Pilot_Answers& pilot = Match_Context::Of(world()).pilot;
  if (pilot.room < 0 || pilot.room >= kRooms || !panel_lobby) return;
  // The extras' buttons, as a player presses them (the scene binds them).
  auto press = [this](const char* name) {
    plat::Entity* e = world().Find(name);
    if (auto* b = e ? e->Get<plat::UiButton>() : nullptr; b && b->on_click) b->on_click();
  };
  if (pilot.test_start) press("TEST_ADDItem");
  if (pilot.reward) press("TEST_Reward");
  // Pressed once a run: back from the match, the game stays in the lobby.
  const int room = pilot.room;
  pilot.room = -1;
  pilot.test_start = pilot.reward = false;
  int i = 0;
  for (plat::Entity* c : panel_lobby->children()) {
    if (c->destroying()) continue;  // the list drawn before this one
    if (i++ != room) continue;
    if (auto* b = c->Get<plat::UiButton>(); b && b->on_click) b->on_click();
    return;
  }
}

void ConnectLobby::reLobby() { disconnect(); }

void ConnectLobby::BtnRoomJoin(const std::string& name) {
  if (!network_) return;
  network_->client().set_nickname(world().prefs().GetString(pref::kName));
  network_->client().join_or_create(name, kMaxPlayers);
}

void ConnectLobby::setName() {
  if (!inputName) return;
  plat::Prefs& prefs = world().prefs();
  if (flow::IsBlank(inputName->text)) {
    inputName->text = prefs.GetString(pref::kName);  // no name at all: the stored one stays
    return;
  }
  inputName->text = flow::ClipName(inputName->text);
  prefs.SetString(pref::kName, inputName->text);
}

void ConnectLobby::setServer(const plat::UiDropdown& dropdown) {
  plat::Prefs& prefs = world().prefs();
  switch (dropdown.value) {
    case 0:
      prefs.SetString(pref::kServer, region::kEu);
      plat::log_info("Re EU");
      break;
    case 1:
      prefs.SetString(pref::kServer, region::kUs);
      plat::log_info("Re US");
      break;
    default:
      prefs.SetString(pref::kServer, region::kAsie);
      plat::log_info("Re ASIE");
      break;
  }
  plat::log_info("setServer");
  str_server = prefs.GetString(pref::kServer, region::kEu);
  dis_recon = true;
  disconnect();
  Invoke("reLobby", kReconnectDelay);
}

void ConnectLobby::btnBack() {
  dis_recon = false;  // back always ends on the start screen
  disconnect();
}

void ConnectLobby::TEST_ADDItem() { world().prefs().SetInt(pref::kTest, 1); }

void ConnectLobby::TEST_Reward() {
  if (const auto& reward_video = Match_Context::Of(world()).reward_video)
    reward_video();
  else
    ads::TEST_Reward(world().prefs());
}

void ConnectLobby::disconnect() {
  if (network_ && network_->client().state() != plat::net::State::Disconnected) {
    network_->client().disconnect();
    return;
  }
  leave_after_disconnect();
}

void ConnectLobby::leave_after_disconnect() {
  world().LoadScene(plat::System::internet_reachable() && dis_recon ? scene::kRoomName : scene::kRoomStart);
}

void ConnectLobby::retry_later() {
  const float base = std::min(kLongestRetry, kFirstRetry * static_cast<float>(1 << std::min(retries_, 8)));
  ++retries_;
  retry_at_ = world().time() + base * plat::Random::Range(0.75f, 1.25f);
}

std::string ConnectLobby::retry_words() const {
  if (retry_at_ < 0) return "";
  const int in = std::max(1, static_cast<int>(std::ceil(retry_at_ - world().time())));
  return " - trying again in " + std::to_string(in) + " s";
}

void ConnectLobby::on_joined_lobby() {
  plat::log_info("OnJoinedLobby");
  if (std::string& room = Match_Context::Of(world()).room_to_rejoin; !room.empty()) {
    // Back from a match whose connection was lost: into the room of the same name, unless the
    // player has chosen another region since.
    const std::string name = std::exchange(room, std::string());
    if (name.rfind(str_server + " ", 0) == 0) {
      plat::log_info("back into room " + name);
      BtnRoomJoin(name);
    }
  }
  Invoke("RefresRoomList", kListDelay);
}

void ConnectLobby::on_joined_room() {
  plat::log_info("OnJoinedRoom");
  if (network_) network_->client().load_scene(scene::kRoomGame);
}

void ConnectLobby::on_created_room() { plat::log_info("OnCreatedRoom"); }

void ConnectLobby::on_connection_failed(plat::net::Cause c) {
  plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
  const std::string region = region_of(str_server);
  const auto& explain_failure = Match_Context::Of(world()).explain_failure;
  failure_ = explain_failure ? explain_failure(region, c) : std::string();
  if (!failure_.empty())
    failure_ += std::string(" (") + plat::net::cause_name(c) + ")";
  else
    failure_ = failure_words(c, region);
  // No address, or a relay of another version: trying again changes nothing until the game does.
  if (c != plat::net::Cause::InvalidAddress && c != plat::net::Cause::ProtocolMismatch) retry_later();
  show_state();
}

void ConnectLobby::on_disconnected(plat::net::Cause c) {
  plat::log_info(std::string("OnDisconnected(") + plat::net::cause_name(c) + ")");
  leave_after_disconnect();
}

// The relay sends a lobby client the changed list at most once a second: the counts follow it.
void ConnectLobby::on_room_list() { redraw_counts(); }

void ConnectLobby::on_join_failed(std::string_view room, std::string_view reason) {
  // A full room: the lobby stays as it is.
  plat::log_info("cannot join " + std::string(room) + ": " + std::string(reason));
}

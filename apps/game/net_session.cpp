/*
 * Chooses a relay address, connects to it and follows the connection into a room and the match
 * scene. Start takes the address from opt_.server, the regions file or a relay in this process,
 * then builds the client and the network bridge. From there the listener callbacks take over:
 * reaching the lobby requests the room, and joining the room loads the match. client() and
 * network() dereference pointers that Start fills, so they must not be used before it succeeds.
 */
#include "apps/game/net_session.h"

#include "platform/assets.h"
#include "platform/log.h"
#include "platform/net/ws_transport.h"

namespace game {

NetSession::NetSession(plat::World& world, NetOptions opt) : opt_(std::move(opt)), world_(world) {}

NetSession::~NetSession() {
  // The order matters: network_ was built on *client_, so it goes first, and the embedded relay
  // goes last so that the client has closed before its server disappears.
  if (client_ && client_->connected()) client_->disconnect();
  network_.reset();
  client_.reset();
  embedded_.reset();
}

std::string NetSession::room_wanted() const {
  return opt_.room != NetOptions::kNoRoom ? opt_.region + " " + std::to_string(opt_.room) : std::string();
}

bool NetSession::Start(std::string* error) {
  plat::net::RegionMap regions;
  // An absent regions file is not an error and leaves the default map; a file that is present but
  // does not parse stops the start.
  if (auto text = plat::read_asset_text("relay/regions.json")) {
    std::string why;
    auto parsed = plat::net::RegionMap::parse(*text, &why);
    if (!parsed) {
      *error = "relay/regions.json: " + why;
      return false;
    }
    regions = *parsed;
  }
  // An explicit server overrides every region's address, so no relay is started here.
  if (!opt_.server.empty()) {
    regions.set_all(opt_.server);
  } else {
    bool any_local = false;
    for (const auto& [region, address] : regions.entries()) any_local |= address == plat::net::kLocalAddress;
    if (any_local) {
      std::string why;
      auto rules = plat::read_asset_text("relay/rules.json", &why);
      if (!rules) {
        *error = "relay rules: " + why;
        return false;
      }
      // The first game on this machine hosts the relay on a known port; a second one finds the port
      // taken and plays on the first one's relay, so two windows meet without any flag.
      embedded_ = std::make_unique<plat::net::EmbeddedRelay>();
      const std::string shared = "ws://127.0.0.1:" + std::to_string(opt_.embedded_port);
      if (embedded_->start(*rules, &why, {}, opt_.embedded_port)) {
        regions.resolve_local(embedded_->url());
        plat::log_info("embedded relay on " + embedded_->url());
      } else if (opt_.embedded_port == 0) {
        *error = "embedded relay: " + why;
        return false;
      } else {
        embedded_.reset();
        regions.resolve_local(shared);
        plat::log_info("port " + std::to_string(opt_.embedded_port) + " is taken (" + why + "): playing on the relay at " +
                       shared);
      }
    }
  }
  client_ = std::make_unique<plat::net::Client>(plat::net::websocket_transports(), regions);
  client_->set_log([](plat::net::LogLevel level, std::string_view text) {
    if (level == plat::net::LogLevel::Info) plat::log_info(text);
    else plat::log_error(text);
  });
  network_ = std::make_unique<plat::Network>(world_, *client_);
  // Set before connect so that the callbacks have a receiver from the first event on.
  network_->flow = this;
  plat::Network::set_current(network_.get());
  if (!opt_.name.empty()) client_->set_nickname(opt_.name);
  if (!client_->connect(opt_.region, opt_.version)) {
    *error = "cannot connect to region " + opt_.region;
    return false;
  }
  return true;
}

void NetSession::on_connected() {}

void NetSession::on_connection_failed(plat::net::Cause c) {
  plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
}

void NetSession::on_disconnected(plat::net::Cause c) {
  // A disconnect this side asked for, as in the destructor, is expected and not logged as an
  // error.
  if (c != plat::net::Cause::DisconnectByClient) plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
}

void NetSession::on_joined_lobby() {
  plat::log_info("OnJoinedLobby");
  // The room is joined once; after leaving it the client stays in the lobby.
  if (opt_.room != NetOptions::kNoRoom && !joined_once_) client_->join_or_create(room_wanted());
}

void NetSession::on_joined_room() {
  // Set on success rather than on request, so after a failed join the next arrival in the lobby
  // asks for the room again.
  joined_once_ = true;
  // As the lobby does: a synchronized load of the match scene, whose controller sets the player up.
  client_->load_scene(opt_.match_scene);
}

void NetSession::on_join_failed(std::string_view room, std::string_view reason) {
  plat::log_error("cannot join " + std::string(room) + ": " + std::string(reason));
}

void NetSession::on_left_room() {}

}  // namespace game

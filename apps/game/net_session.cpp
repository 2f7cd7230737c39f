#include "apps/game/net_session.h"

#include "model/match_context.h"
#include "platform/assets.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/ws_transport.h"

namespace game {

NetSession::NetSession(plat::World& world, NetOptions opt) : opt_(std::move(opt)), world_(world) {}

NetSession::~NetSession() {
  Match_Context& match = Match_Context::Of(world_);
  match.before_connect = nullptr;
  match.explain_failure = nullptr;
  if (client_ && client_->connected()) client_->disconnect();
  network_.reset();
  client_.reset();
  embedded_.reset();
}

bool NetSession::Start(std::string* error) {
  plat::net::RegionMap regions;
  std::string unread;
  if (auto text = plat::read_asset_text("relay/regions.json", &unread)) {
    std::string why;
    auto parsed = plat::net::RegionMap::parse(*text, &why);
    if (!parsed) {
      *error = "relay/regions.json: " + why;
      return false;
    }
    regions = *parsed;
  } else if (opt_.server.empty()) {
    // Without --server the file is the only word on where each region plays.
    *error = "relay/regions.json: cannot be read: " + unread;
    return false;
  }
  if (!opt_.server.empty()) {
    regions.set_all(opt_.server);
  } else {
    for (const auto& [region, address] : regions.entries())
      if (address == plat::net::kLocalAddress) local_regions_.insert(region);
    hosts_local_ = !local_regions_.empty();
    if (hosts_local_) {
      std::string why;
      auto rules = plat::read_asset_text("relay/rules.json", &why);
      if (!rules) {
        *error = "relay/rules.json: cannot be read: " + why;
        return false;
      }
      // The relay reads the rules again and says what it refuses; this names the line.
      if (const plat::DataParse p = plat::Data::parse(*rules); !p.data) {
        *error = "relay/rules.json: " + p.error;
        return false;
      }
      rules_ = *rules;
      if (opt_.embedded_port == 0) {
        // A relay of this game's own on a free port: no other game shares it.
        embedded_ = std::make_unique<plat::net::EmbeddedRelay>();
        if (!embedded_->start(rules_, &why, {}, 0)) {
          *error = "embedded relay: " + why;
          return false;
        }
        regions.resolve_local(embedded_->url());
        // In the browser nothing runs here: the relay that served the page stands in for it.
        plat::log_info((embedded_->running() ? "embedded relay on " : "playing on the relay that served the page, ") +
                       embedded_->url());
      } else {
        // The first game on this machine hosts the relay on a known port; the others play on it.
        regions.resolve_local("ws://127.0.0.1:" + std::to_string(opt_.embedded_port));
        HostIfFree();
      }
    }
  }
  client_ = std::make_unique<plat::net::Client>(plat::net::websocket_transports(), regions);
  client_->set_log([](plat::net::LogLevel level, std::string_view text) {
    if (level == plat::net::LogLevel::Info)
      plat::log_info(text);
    else
      plat::log_error(text);
  });
  network_ = std::make_unique<plat::Network>(world_, *client_);
  network_->flow = this;
  Match_Context& match = Match_Context::Of(world_);
  match.before_connect = [this] { HostIfFree(); };
  match.explain_failure = [this](const std::string& region, plat::net::Cause c) { return explain(region, c); };
  client_->set_before_reconnect([this] { HostIfFree(); });
  return true;
}

void NetSession::HostIfFree() {
  if (!hosts_local_ || embedded_ || opt_.embedded_port == 0) return;
  auto relay = std::make_unique<plat::net::EmbeddedRelay>();
  std::string why;
  if (relay->start(rules_, &why, {}, opt_.embedded_port)) {
    embedded_ = std::move(relay);
    plat::log_info("embedded relay on " + embedded_->url());
  } else {
    plat::log_info("port " + std::to_string(opt_.embedded_port) + " is taken (" + why +
                   "): playing on the relay there");
  }
}

void NetSession::BeginLeave() {
  if (!client_ || !network_) return;
  network_->flow = this;  // no scene starts a new connection or a scene change now
  Match_Context::Of(world_).before_connect = nullptr;
  if (client_->state() == plat::net::State::Disconnected) return;
  const std::string room = client_->room_name();
  if (client_->in_room()) client_->leave_room();
  client_->disconnect();  // sends the leave before the close
  plat::log_info(room.empty() ? std::string("leaving the relay") : "leaving " + room + " and the relay");
}

bool NetSession::Gone() const { return !client_ || client_->state() == plat::net::State::Disconnected; }

std::string NetSession::explain(const std::string& region, plat::net::Cause c) const {
  using plat::net::Cause;
  // Only a game that could not host its relay, because something holds the port, plays on a relay
  // it does not know; a relay of this game there would have answered the WebSocket.
  if (embedded_ || opt_.embedded_port == 0 || !opt_.server.empty() || !local_regions_.contains(region)) return {};
  if (c != Cause::ConnectFailed && c != Cause::ClientTimeout) return {};
  const std::string port = std::to_string(opt_.embedded_port);
  return "another program holds port " + port +
         " on this machine: close it, or start the game with --embedded-port "
         "and a free port";
}

void NetSession::on_connection_failed(plat::net::Cause c) {
  plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
}

void NetSession::on_disconnected(plat::net::Cause c) {
  // A disconnect this side asked for, as in the destructor, is expected and not logged as an
  // error.
  if (c != plat::net::Cause::DisconnectByClient) plat::log_error(std::string("Cause: ") + plat::net::cause_name(c));
}

void NetSession::on_join_failed(std::string_view room, std::string_view reason) {
  plat::log_error("cannot join " + std::string(room) + ": " + std::string(reason));
}

}  // namespace game

// The flow scenes on the in-process relay with injected time: this client's world runs the real
// scenes from "loading" to the lobby (the match scene is an empty stand-in), and other clients of
// the relay fill rooms as the tests need.
#pragma once
#include "content/flow_scenes.h"
#include "flow/ConnectLobby.h"
#include "flow/flow_settings.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "platform/gfx/widgets.h"
#include "platform/log.h"
#include "tests/support/local_relay.h"
#include "platform/prefs.h"
#include "platform/system.h"

#include "tests/support/catalogue.h"
#include "tests/support/local_room.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace flowtest {

struct FlowTest : ::testing::Test {
  FlowTest() {
    auto d = std::make_unique<Scr_GameData>();
    d->verNet = "1.0";
    testsupport::use_catalogue(templates, std::move(d));
    RegisterFlowScenes(templates, scenes);
    scenes.Register(scene::kRoomGame, [](plat::World&) {});
    plat::System::override_reachable(true);  // whatever this machine's network says
    me = std::make_unique<testsupport::RoomSide>(relay, templates, scenes);
    sides.push_back(me.get());
  }
  ~FlowTest() override {
    plat::System::override_reachable(std::nullopt);
    plat::System::override_open_url(nullptr);
  }

  plat::World& world() { return me->world; }
  Match_Context& match() { return Match_Context::Of(me->world); }
  plat::Prefs& prefs() { return me->world.prefs(); }
  plat::net::Client& client() { return me->client; }

  // Steps every client `seconds` in frames of 0.05 s.
  void run(float seconds) {
    const int n = static_cast<int>(seconds / 0.05f + 0.5f);
    testsupport::step_sides(relay, now, sides, 0.05f, n);
  }
  // Another client of the relay in `room` (nickname `name`).
  void fill(const std::string& room, const std::string& name) {
    others.push_back(std::make_unique<testsupport::RoomSide>(relay, templates, scenes));
    testsupport::RoomSide& s = *others.back();
    sides.push_back(&s);
    s.client.set_nickname(name);
    s.client.connect(room.substr(0, room.find(' ')), "1.0");
    run(0.3f);
    s.client.join_or_create(room);
    run(0.3f);
  }

  // From now on this client's first `n` connection attempts are refused, as by a relay that is
  // down; later ones reach the relay. Counted in `attempts`.
  void refuse_first(int n) {
    plat::net::TransportFactory relay_up = relay.transports();
    auto flaky = [this, n, relay_up](std::string_view address) -> std::unique_ptr<plat::net::Transport> {
      if (attempts++ < n) return std::make_unique<Refused>();
      return relay_up(address);
    };
    std::erase(sides, me.get());
    me = std::make_unique<testsupport::RoomSide>(flaky, templates, scenes);
    sides.insert(sides.begin(), me.get());
  }
  // A connection that never opens.
  struct Refused final : plat::net::Transport {
    bool told = false;
    void send(std::vector<uint8_t>) override {}
    void poll(std::vector<plat::net::TransportEvent>& out) override {
      if (told) return;
      told = true;
      plat::net::TransportEvent closed;
      closed.kind = plat::net::TransportEvent::Kind::Closed;
      closed.never_opened = true;
      out.push_back(closed);
    }
    void close() override {}
  };

  template <class T>
  T* find(const char* name) {
    plat::Entity* e = world().Find(name);
    return e ? e->Get<T>() : nullptr;
  }
  ConnectLobby* lobby() {
    for (const auto& e : world().entities())
      if (auto* l = e->Get<ConnectLobby>(); l && !e->destroying()) return l;
    return nullptr;
  }
  // The lobby's room buttons as drawn: name and count of each.
  std::vector<std::pair<std::string, std::string>> rooms() {
    std::vector<std::pair<std::string, std::string>> out;
    plat::Entity* list = world().Find(kRoomListName);
    if (!list) return out;
    for (plat::Entity* b : list->children())
      if (!b->destroying())
        out.emplace_back(b->child(0)->Get<plat::UiText>()->text, b->child(1)->Get<plat::UiText>()->text);
    return out;
  }
  bool active(const char* name) {
    plat::Entity* e = world().Find(name);
    return e && e->active_self();
  }
  void click(const char* name) {
    auto* b = find<plat::UiButton>(name);
    ASSERT_NE(b, nullptr) << name;
    b->on_click();
  }

  plat::Templates templates;
  plat::Scenes scenes;
  plat::net::LocalRelay relay{*arena::relay::Rules::parse(R"({"transfer":{"allow":[]}})", nullptr)};
  plat::net::TimePoint now = plat::net::Clock::now();
  std::unique_ptr<testsupport::RoomSide> me;
  std::vector<std::unique_ptr<testsupport::RoomSide>> others;
  std::vector<testsupport::RoomSide*> sides;
  int attempts = 0;  // connection attempts since refuse_first
};

}  // namespace flowtest

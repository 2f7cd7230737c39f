/*
 * Turns the frames a relay sent into flat Ev records that tests compare. decode runs one reader
 * over the frames in order and passes each item to events::visit_event with a Flatten, whose
 * overload for that event's view appends to the shared output vector. Property values and value
 * lists are decoded on the way. Bad data is reported as a gtest failure of the running test, and
 * decoding then goes on with what it has.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include "relay/wire/events.h"

namespace relay_test {

namespace {

namespace events = wire::events;

// Keys each value by player number and property name, so "hp" of player 3 becomes "3.hp" and one
// Ev can hold the properties of several players. The ASSERT returns from this function only: a bad
// value drops the rest of its list, and the caller carries on.
void add_props(Ev& ev, int32_t number, const events::Properties& props) {
  for (const events::Property p : props) {
    auto v = plat::net::decode_value(p.value);
    ASSERT_TRUE(v.has_value()) << "relay sent a bad property value";
    ev.props[std::to_string(number) + "." + std::string(p.key)] = *v;
  }
}

plat::net::ValueList list_of(std::span<const uint8_t> bytes) {
  auto v = plat::net::decode_values(bytes);
  // gtest's ASSERT macros need a void function, so this uses EXPECT and gives an empty list on
  // failure.
  EXPECT_TRUE(v.has_value()) << "relay sent a bad value list";
  return v ? *v : plat::net::ValueList{};
}

// Flattens each kind's view into Ev; a StreamStates event becomes one StreamState per entity.
struct Flatten {
  // Refers to decode's vector, so the temporary Flatten made for each item adds to the same
  // result.
  std::vector<Ev>& out;
  ServerEvent type;

  // The returned reference dies when the vector next grows, so an overload must finish with it
  // before it appends again.
  Ev& add() {
    out.emplace_back().type = type;
    return out.back();
  }
  void operator()(const events::RoomList& e) {
    Ev& ev = add();
    for (const events::Room r : e.rooms) ev.rooms.emplace_back(std::string(r.name), r.players);
  }
  void operator()(const events::JoinFailed& e) {
    Ev& ev = add();
    ev.text = std::string(e.room);
    ev.reason = e.reason;
  }
  void operator()(const events::Joined& e) {
    Ev& ev = add();
    ev.text = std::string(e.room);
    ev.number = e.you;
    ev.other = e.master;
    ev.created = e.created;
    ev.count = e.max_players;
    ev.token = std::string(e.token);
    ev.rejoined = e.rejoined;
    for (const events::Player p : e.players) {
      ev.players.push_back(p.number);
      add_props(ev, p.number, p.props);
    }
  }
  void operator()(const events::IdBlock& e) {
    Ev& ev = add();
    ev.id = e.first;
    ev.count = e.count;
  }
  void operator()(const events::PlayerEntered& e) {
    Ev& ev = add();
    ev.number = e.player.number;
    ev.text = std::string(e.player.nickname);
    add_props(ev, e.player.number, e.player.props);
  }
  void operator()(const events::PlayerLeft& e) { add().number = e.number; }
  void operator()(const events::PlayerAway& e) {
    Ev& ev = add();
    ev.number = e.number;
    ev.created = e.away;
  }
  void operator()(const events::PropertiesChanged& e) {
    Ev& ev = add();
    ev.number = e.player;
    add_props(ev, e.player, e.props);
  }
  void operator()(const events::MasterChanged& e) { add().number = e.number; }
  void operator()(const events::Created& e) {
    Ev& ev = add();
    ev.id = e.id;
    ev.text = std::string(e.path);
    ev.other = e.owner;
    ev.creator = e.creator;
    ev.position = plat::Vec3{e.position.x, e.position.y, e.position.z};
    ev.rotation = e.rotation;
    ev.values = list_of(e.data);
  }
  void operator()(const events::Destroyed& e) { add().id = e.id; }
  void operator()(const events::CreatedDestroyed& e) { add().number = e.player; }
  void operator()(const events::Message& e) {
    Ev& ev = add();
    ev.id = e.id;
    ev.other = e.sender;
    ev.text = std::string(e.name);
    ev.values = list_of(e.args);
  }
  void operator()(const events::StreamState& e) {
    Ev& ev = add();
    ev.id = e.id;
    ev.values = list_of(e.values);
  }
  // Bypasses add(): an event without entities leaves no Ev, and each entity is typed StreamState,
  // so a test filtering on that type finds both forms. The gathered flag tells them apart.
  void operator()(const events::StreamStates& e) {
    auto entities = e.entities;
    int32_t id = 0;
    std::span<const uint8_t> bytes;
    while (entities.next(&id, &bytes)) {
      Ev& st = out.emplace_back();
      st.type = ServerEvent::StreamState;
      st.gathered = true;
      st.id = id;
      st.values = list_of(bytes);
    }
  }
  void operator()(const events::OwnerChanged& e) {
    Ev& ev = add();
    ev.id = e.id;
    ev.other = e.owner;
  }
  void operator()(const events::SceneChanged& e) { add().text = std::string(e.name); }
  void operator()(const events::Refused& e) {
    Ev& ev = add();
    ev.id = e.id;
    ev.reason = e.reason;
    // For a refusal, number holds the kind of the refused op.
    ev.number = static_cast<int32_t>(e.op);
  }
  // Welcome, Left, Pong: the type says it all.
  template <class Other>
  void operator()(const Other&) {
    // An exact overload wins over this template, so an event kind without one lands here and keeps
    // only its type.
    add();
  }
};

}  // namespace

std::vector<Ev> decode(const std::vector<Bytes>& frames) {
  std::vector<Ev> out;
  wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{1u << 26, 1u << 20});
  for (const auto& f : frames) {
    EXPECT_EQ(reader.read(f), Refusal::None) << "relay sent a frame that does not verify";
    for (const wire::Item& item : reader.items()) {
      const auto type = static_cast<ServerEvent>(item.kind);
      const char* why = events::visit_event(item, Flatten{out, type});
      // The message is built only when the check fails, so why is never streamed as null.
      EXPECT_EQ(why, nullptr) << "relay sent a " << events::kind_name(type) << " that does not hold together: " << why;
    }
  }
  return out;
}

}  // namespace relay_test

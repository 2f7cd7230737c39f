// What travels between the clients of a room besides creation records: messages with the kinds of
// their arguments, the names of streamed values (as log lines name them) and player properties.
// A message's declaration is shared by its handler and its sender:
//
//   Rpc(msg::kSAMM.name, msg::kSAMM.kinds(), ...);      // the handler checks these kinds
//   SendRpc(msg::kSAMM.name, plat::net::Target::All, {plat::net::Value(angle)});
#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include "platform/net/value.h"

// A message: the method name it runs on every copy, and the kinds of its arguments in order.
template <std::size_t N>
struct Message_Decl {
  const char* name;
  std::array<plat::net::Value::Kind, N> kind_list;
  std::vector<plat::net::Value::Kind> kinds() const { return {kind_list.begin(), kind_list.end()}; }
};

namespace msg {
using Kind = plat::net::Value::Kind;
// A kill reward to the killer's commander: gold, score and the dead entity's network id.
inline constexpr Message_Decl<3> kAddSocreKill{"AddSocreKill", {Kind::Int, Kind::Int, Kind::Int}};
// A ranged shot from a hero or tower: the firing angle in degrees about z.
inline constexpr Message_Decl<1> kSAMM{"SAMM", {Kind::Float}};
// A building or resource node that ran out of hit points.
inline constexpr Message_Decl<0> kDel{"Del", {}};
}  // namespace msg

// Streamed values, as refusals of a value that is not finite name them.
namespace stream {
inline constexpr char kPlayerHp[] = "player_hp";  // the commander's hit points
inline constexpr char kHeroHp[] = "hero_hp";      // a hero's hit points
inline constexpr char kHp[] = "hp";               // a building's, monster's or resource node's
}  // namespace stream

// Player properties, visible to every client of the room.
namespace prop {
inline constexpr char kColor[] = "color";  // an index into the catalogue palette
inline constexpr char kScore[] = "score";  // the commander's score, published every 3 s
}  // namespace prop

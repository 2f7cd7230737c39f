// The tokens that claim kept seats back.
//
// Every Joined hands its player a fresh token; should the player's connection
// break, the relay keeps the seat for a grace period and the player's new
// connection claims it with Rejoin and that token. A token is 128 bits from the
// system's CSPRNG and names one seat of one room. A rejoin spends it: it ends
// once the new connection is heard from after its Joined (so a Joined lost on
// the way leaves the player the token it has); a clean leave, a kick or the end
// of the grace period end it too. Tokens are secrets: nothing logs them.
//
//   SeatTokens tokens;
//   auto t = tokens.issue({lobby_key, "eu 3", 2});  // into the Joined
//   const auto* seat = tokens.find(t);              // the seat it names, or nullptr
//   tokens.revoke(t);                               // spent
#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace arena::relay {

class SeatTokens {
 public:
  struct Seat {
    std::string lobby;   // the lobby's key (region and application version)
    std::string room;    // the room's name
    int32_t number = 0;  // the player's number in it
  };

  // A fresh, unguessable token for the seat.
  std::string issue(Seat seat);
  // The seat the token names, or nullptr.
  const Seat* find(std::string_view token) const;
  // Ends the token (its seat ended); unknown tokens are ignored.
  void revoke(std::string_view token);
  size_t size() const { return seats_.size(); }

  static constexpr size_t kTokenChars = 32;  // 128 bits in hexadecimal

 private:
  std::random_device random_{"/dev/urandom"};
  std::unordered_map<std::string, Seat> seats_;
};

}  // namespace arena::relay

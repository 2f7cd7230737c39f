/*
 * Keeps one map from token to seat: issuing adds an entry, finding returns a pointer into the map
 * that holds until that token is revoked, and revoking erases the entry.
 */
#include "relay/core/seats.h"

namespace arena::relay {

std::string SeatTokens::issue(Seat seat) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  do {
    token.clear();
    // Four 32-bit words of eight hex digits each, highest digit first, make the 32 characters.
    for (size_t i = 0; i < kTokenChars / 8; ++i) {
      const uint32_t word = random_();
      for (int shift = 28; shift >= 0; shift -= 4) token.push_back(kHex[(word >> shift) & 0xf]);
    }
  } while (seats_.count(token));
  seats_.emplace(token, std::move(seat));
  return token;
}

const SeatTokens::Seat* SeatTokens::find(std::string_view token) const {
  auto it = seats_.find(std::string(token));
  return it == seats_.end() ? nullptr : &it->second;
}

void SeatTokens::revoke(std::string_view token) {
  if (!token.empty()) seats_.erase(std::string(token));
}

}  // namespace arena::relay

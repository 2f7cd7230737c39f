// libFuzzer target: the payload decoder, with a round-trip property. Whatever
// decodes must encode to bytes that decode again and encode to the same bytes
// (bytes, not values, are compared, so that NaN counts as itself).
#include <cstddef>
#include <cstdint>

#include "platform/net/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (bool single : {false, true}) {
    if (single) {
      auto v = plat::net::decode_value(bytes);
      if (!v) continue;
      const auto once = plat::net::encode_value(*v);
      auto back = plat::net::decode_value(once);
      if (!back || plat::net::encode_value(*back) != once) __builtin_trap();
    } else {
      auto v = plat::net::decode_values(bytes);
      if (!v) continue;
      const auto once = plat::net::encode_values(*v);
      auto back = plat::net::decode_values(once);
      if (!back || plat::net::encode_values(*back) != once) __builtin_trap();
    }
  }
  return 0;
}

// Relay addresses as players type them and as the regions file holds them: read as meant where
// the meaning is plain, refused in words at once otherwise (never taken and failed later as a
// relay that cannot be reached).
#include "platform/net/regions.h"

#include <gtest/gtest.h>

namespace {

using plat::net::RegionMap;
using plat::net::relay_address;

TEST(RelayAddress, ReadsHostAndPortAsWebSocketAndRefusesWhatNoRelayAnswers) {
  struct Case {
    const char* text;
    // Passed on as the second argument of relay_address: the same wss address is read with true
    // and refused with false, the reason then naming TLS.
    bool tls;
    const char* read;  // nullptr: refused
    const char* why;   // a piece of the reason when refused
  };
  // Port 1 is read, while 0 and 65536, just outside the range, are refused. A missing colon gives
  // "no port", a colon with nothing after it "port ''", and the colons inside [::1] do not count
  // as one before a port. The https hint drops the trailing slash.
  const Case cases[] = {
      {"ws://127.0.0.1:7350", false, "ws://127.0.0.1:7350", ""},
      {"ws://relay.example:80/arena", false, "ws://relay.example:80/arena", ""},
      {"127.0.0.1:7350", false, "ws://127.0.0.1:7350", ""},
      {"localhost:1", false, "ws://localhost:1", ""},
      {"[::1]:7350", false, "ws://[::1]:7350", ""},
      {"wss://relay.example:443", true, "wss://relay.example:443", ""},
      {"wss://relay.example:443", false, nullptr, "TLS"},
      {"http://127.0.0.1:7350", false, nullptr, "did you mean ws://127.0.0.1:7350?"},
      {"https://relay.example:443/", true, nullptr, "did you mean wss://relay.example:443?"},
      {"ftp://relay.example:21", false, nullptr, "unknown scheme ftp://"},
      {"127.0.0.1", false, nullptr, "no port"},
      {"ws://127.0.0.1", false, nullptr, "no port"},
      {"[::1]", false, nullptr, "no port"},
      {"ws://:7350", false, nullptr, "no host"},
      {"127.0.0.1:", false, nullptr, "port ''"},
      {"127.0.0.1:0", false, nullptr, "from 1 to 65535"},
      {"127.0.0.1:65536", false, nullptr, "from 1 to 65535"},
      {"127.0.0.1:7350x", false, nullptr, "from 1 to 65535"},
      {"127.0.0.1:-1", false, nullptr, "from 1 to 65535"},
      {"user@host:7350", false, nullptr, "not a host"},
      {"my host:7350", false, nullptr, "not a host"},
      {"ws://host:7350/a b", false, nullptr, "blank"},
      {"", false, nullptr, "no port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so a reason left by an earlier row cannot satisfy a later one.
    std::string why;
    const auto read = relay_address(c.text, c.tls, &why);
    if (c.read) {
      // Must be an ASSERT, as the next line dereferences the result; a failure here also ends the
      // remaining rows.
      ASSERT_TRUE(read.has_value()) << why;
      EXPECT_EQ(*read, c.read);
    } else {
      // The streamed *read is evaluated only when the expectation fails, which is when there is a
      // value to print.
      EXPECT_FALSE(read.has_value()) << *read;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(RegionMap, FileAddressesAreReadAsTheCommandLineReadsThem) {
  std::string error;
  const auto map = RegionMap::parse(R"({"eu": "local", "us": "10.0.0.2:7350", "asie": "ws://relay.example:7350"})",
                                    &error);
  ASSERT_TRUE(map.has_value()) << error;
  EXPECT_EQ(map->address("eu"), "local");
  EXPECT_EQ(map->address("us"), "ws://10.0.0.2:7350");
  EXPECT_EQ(map->address("asie"), "ws://relay.example:7350");
  // A refused address fails the parse, and the error holds both the region's key and the hint
  // relay_address gives.
  EXPECT_FALSE(RegionMap::parse(R"({"eu": "http://127.0.0.1:7350"})", &error).has_value());
  EXPECT_NE(error.find("address of eu"), std::string::npos) << error;
  EXPECT_NE(error.find("did you mean ws://127.0.0.1:7350?"), std::string::npos) << error;
}

}  // namespace

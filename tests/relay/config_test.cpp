// The operator's config file: every setting the relay takes lies in its range, and a
// file with one that does not is refused with a line naming the key and the range.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "relay/core/config.h"

namespace relay_test {
namespace {

using arena::relay::parse_config;

// Folds both outcomes of parse_config into one string: the error line if it returned nothing,
// "(taken)" if it returned a config. One EXPECT_EQ can then check either result, and a file
// accepted by mistake shows up as "(taken)" beside the line that was expected.
std::string error_of(const std::string& json) {
  std::string error;
  if (parse_config(json, &error)) return "(taken)";
  return error;
}

// The value is spliced in as raw JSON, so the caller picks its type: "255" gives {"limits":
// {"max_players_per_room": 255}}, while a text has to bring its own quotes, as R"("lots")" does.
std::string limit(const std::string& key, const std::string& value) {
  return R"({"limits": {")" + key + R"(": )" + value + "}}";
}

struct BadConfig {
  const char* what;
  std::string json;
  const char* error;  // the whole line the relay logs
};
// gtest finds this through the argument's namespace, so it must stay beside BadConfig; a failure
// then prints the description.
void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.what; }

// Some rows hold a value that is in range by itself and fails only against another setting:
// op_burst 500 lies within 256..100000000 but below the 1000 of max_ops_per_frame, and the name of
// 33 letters is too long only because max_name_bytes is lowered to 32, which also changes the
// range in the message. 18446744073709551615 would turn into -1 if it were narrowed to a signed 64
// bit number, so the expected line shows it unchanged.
const BadConfig kBad[] = {
    {"rooms larger than the game's", limit("max_players_per_room", "255"),
     "config: limits.max_players_per_room is 255, outside 1..12"},
    {"fewer frames a second than the game sends", limit("frames_per_second", "1.5"),
     "config: limits.frames_per_second is 1.5, outside 20..10000000"},
    {"a region served twice", R"({"regions": ["eu", "eu"]})", "config: regions lists eu twice"},
    {"no region", R"({"regions": []})", "config: regions holds 0 names, outside 1..64"},
    {"a region with a blank (room names put one after it)", R"({"regions": ["eu west"]})",
     "config: regions holds a name that is not 1..64 letters, digits, '-' or '_'"},
    {"a region with a quote (it labels metrics)", R"({"regions": ["e\"u"]})",
     "config: regions holds a name that is not 1..64 letters, digits, '-' or '_'"},
    {"a region longer than any name a client may send",
     R"({"limits": {"max_name_bytes": 32}, "regions": [")" + std::string(33, 'e') + R"("]})",
     "config: regions holds a name that is not 1..32 letters, digits, '-' or '_'"},
    {"nicknames cut below the game's 32 bytes", limit("max_nickname_bytes", "16"),
     "config: limits.max_nickname_bytes is 16, outside 32..1024"},
    {"a fraction of a player", limit("max_players_per_room", "2.5"),
     "config: limits.max_players_per_room is 2.5, not a whole number (1..12)"},
    {"a fraction of a millisecond", limit("idle_timeout_ms", "2000.5"),
     "config: limits.idle_timeout_ms is 2000.5, not a whole number (2000..600000)"},
    {"a timeout shorter than two of the client's keep-alives", limit("idle_timeout_ms", "1500"),
     "config: limits.idle_timeout_ms is 1500, outside 2000..600000"},
    {"a text for a number", limit("op_burst", R"("lots")"), "config: limits.op_burst is not a number (256..100000000)"},
    {"true for a number", limit("max_malformed", "true"),
     "config: limits.max_malformed is not a number (a whole number 1..1000000)"},
    {"an operation burst that a full frame exceeds", R"({"limits": {"max_ops_per_frame": 1000, "op_burst": 500}})",
     "config: limits.op_burst is 500, below limits.max_ops_per_frame (1000): a full frame could never pass"},
    {"a payload larger than a message", R"({"limits": {"max_message_bytes": 50000, "max_payload_bytes": 60000}})",
     "config: limits.max_payload_bytes and limits.max_creation_data_bytes must be at most limits.max_message_bytes (50000)"},
    {"a fan-out burst beyond the send queue", R"({"limits": {"fanout_burst_bytes": 5000000}})",
     "config: limits.fanout_burst_bytes is 5000000, outside limits.max_message_bytes..limits.send_queue_bytes "
     "(65536..4194304, the end excluded)"},
    {"no request burst for a page load", limit("http_request_burst", "4"),
     "config: limits.http_request_burst is 4, outside 16..1000000"},
    {"threads beyond the relay's", R"({"threads": 65})", "config: threads must be a whole number from 1 to 64"},
    {"an unknown limit", limit("max_playerz_per_room", "12"), "config: unknown limit max_playerz_per_room"},
    {"a flush window past a third of the send period", R"({"flush_ms": 34})", "config: flush_ms is 34, outside 0..33"},
    {"a negative flush window", R"({"flush_ms": -1})", "config: flush_ms is -1, outside 0..33"},
    {"a flush window that wraps a 64 bit count", R"({"flush_ms": 18446744073709551615})",
     "config: flush_ms is 18446744073709551615, outside 0..33"},
    {"a fraction of a millisecond of window", R"({"flush_ms": 2.5})",
     "config: flush_ms must be a whole number of milliseconds from 0 to 33"},
    {"a text for the flush window", R"({"flush_ms": "10"})",
     "config: flush_ms must be a whole number of milliseconds from 0 to 33"},
};

class BadConfigTest : public ::testing::TestWithParam<BadConfig> {};

// The whole line is compared, so rewording a message or moving a range in the parser means
// changing its row too.
TEST_P(BadConfigTest, IsRefusedWithItsKeyAndRange) { EXPECT_EQ(error_of(GetParam().json), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Config, BadConfigTest, ::testing::ValuesIn(kBad), CaseName());

// Every limit refuses a value below and above any range and a text, naming itself,
// and the shipped file holds every limit, each of which it takes.
TEST(Config, EveryLimitHasARangeAndTheShippedFileSetsEachInIt) {
  std::ifstream in(assets_dir() + "/relay/relay.json");
  // With exceptions off, a missing or malformed file yields a discarded value, which the is_object
  // check below reports.
  const auto shipped = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(shipped.is_object());
  const auto& limits = shipped["limits"];
  ASSERT_TRUE(limits.is_object());
  // The keys come from the relay itself, so a limit added there is covered here without a change
  // to this test.
  for (const auto& key : arena::relay::limit_keys()) {
    SCOPED_TRACE(key);
    // -1 and 0 lie below each range, 1e18 above, and the quoted 12 and null are no numbers.
    // Searching from position 0 makes rfind a starts-with test, and the prefix ends at " is " to
    // fit both "is 0, outside" and "is not a number".
    for (const char* bad : {"-1", "0", "1e18", R"("12")", "null"})
      EXPECT_EQ(error_of(limit(key, bad)).rfind("config: limits." + key + " is ", 0), 0u) << bad;
    // This has to stop the test, because the next check indexes a const object, where a missing
    // key is undefined behaviour.
    ASSERT_TRUE(limits.contains(key)) << "a setting no operator sees in the shipped file";
    // Each shipped value is tried alone, with the other settings left out.
    EXPECT_EQ(error_of(limit(key, limits[key].dump())), "(taken)");
  }
  // Every relay key was found above, so equal counts mean the shipped file has no further key.
  EXPECT_EQ(limits.size(), arena::relay::limit_keys().size());
}

// The ends belong to the ranges: 12 players pass here, and 20 frames a second do too. The region
// names cover a hyphen, an underscore and a digit.
TEST(Config, TheRangesEndsAreTaken) {
  for (const auto& json :
       {limit("max_players_per_room", "1"), limit("max_players_per_room", "12"), limit("frames_per_second", "20"),
        limit("idle_timeout_ms", "2000"), limit("max_nickname_bytes", "32"), limit("http_request_burst", "16"),
        std::string(R"({"regions": ["eu", "us-east", "asia_2"]})")})
    EXPECT_EQ(error_of(json), "(taken)") << json;
}

// The window's ends are taken and kept; without the key the default holds, within the range.
TEST(Config, TheFlushWindowIsKeptAsGiven) {
  for (const int ms : {0, 1, 33}) {
    std::string error;
    const auto config = parse_config(R"({"flush_ms": )" + std::to_string(ms) + "}", &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->flush_ms.count(), ms);
  }
  // An empty object sets nothing, so the result must match a default-constructed Config.
  const auto plain = parse_config("{}", nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->flush_ms, arena::relay::Config{}.flush_ms);
  EXPECT_TRUE(arena::relay::check_flush_ms(plain->flush_ms.count(), nullptr));
  std::string error;
  // One past the constant must give 34, which ties kMaxFlushMs to the 33 in these texts. The line
  // has no "config: " in front here, unlike the one parse_config reports for the same value.
  EXPECT_FALSE(arena::relay::check_flush_ms(arena::relay::kMaxFlushMs + 1, &error));
  EXPECT_EQ(error, "flush_ms is 34, outside 0..33");
}

}  // namespace
}  // namespace relay_test

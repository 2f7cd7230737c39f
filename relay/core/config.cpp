#include "relay/core/config.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace arena::relay {

namespace {

using Json = nlohmann::json;

// One key of "limits": the values it takes and where it keeps one.
struct Key {
  double min, max;
  bool whole;  // a count or a number of milliseconds
  std::function<void(double, Limits&)> store;
};

template <typename T>
Key field(T Limits::*f, double min, double max) {
  return {min, max, std::is_integral_v<T>, [=](double d, Limits& l) { l.*f = static_cast<T>(d); }};
}

Key millis(Millis Limits::*f, double min, double max) {
  return {min, max, true, [=](double d, Limits& l) { l.*f = Millis(static_cast<int64_t>(d)); }};
}

constexpr double kKiB = 1024, kMiB = 1024 * 1024, kGiB = 1024 * 1024 * 1024;

// The lower bounds are what the game's clients need, so that no setting the
// relay takes can break an honest match; the upper ones what one relay process
// can bear. What the game sends: 10 frames a second, each at most 256 operations
// and closed past 24 KiB (so at most some 33 KiB with its last operation), a
// keep-alive every second, nicknames of up to 32 bytes, a room of up to 12
// players with 15 rooms to a region, about a thousand entities in a full room.
const std::map<std::string, Key>& keys() {
  static const std::map<std::string, Key> table = {
      {"max_message_bytes", field(&Limits::max_message_bytes, 40 * kKiB, 64 * kMiB)},
      {"max_ops_per_frame", field(&Limits::max_ops_per_frame, 256, 65536)},
      {"max_players_per_room", field(&Limits::max_players_per_room, 1, 12)},
      {"max_rooms_per_lobby", field(&Limits::max_rooms_per_lobby, 15, 1e6)},
      {"max_rooms_per_address", field(&Limits::max_rooms_per_address, 1, 1e6)},
      // A browser fetches the page on up to 6 connections beside its WebSocket.
      {"max_connections_per_address", field(&Limits::max_connections_per_address, 8, 1e7)},
      {"max_entities_per_room", field(&Limits::max_entities_per_room, 2048, 1e7)},
      {"max_nickname_bytes", field(&Limits::max_nickname_bytes, 32, 1024)},
      {"max_name_bytes", field(&Limits::max_name_bytes, 32, 4096)},
      {"max_creation_data_bytes", field(&Limits::max_creation_data_bytes, 64, 1 * kMiB)},
      {"max_payload_bytes", field(&Limits::max_payload_bytes, 4 * kKiB, 16 * kMiB)},
      {"max_property_keys", field(&Limits::max_property_keys, 4, 1e5)},
      {"max_properties_bytes", field(&Limits::max_properties_bytes, 256, 16 * kMiB)},
      {"frames_per_second", field(&Limits::frames_per_second, 20, 1e7)},
      {"frame_burst", field(&Limits::frame_burst, 20, 1e7)},
      {"ops_per_second", field(&Limits::ops_per_second, 500, 1e8)},
      {"op_burst", field(&Limits::op_burst, 256, 1e8)},
      {"max_malformed", field(&Limits::max_malformed, 1, 1e6)},
      {"send_queue_bytes", field(&Limits::send_queue_bytes, 256 * kKiB, 16 * kGiB)},
      {"handshake_timeout_ms", millis(&Limits::handshake_timeout, 100, 120'000)},
      {"hello_timeout_ms", millis(&Limits::hello_timeout, 100, 120'000)},
      // At least two of the client's keep-alives.
      {"idle_timeout_ms", millis(&Limits::idle_timeout, 2'000, 600'000)},
      // The game asks for 5 s in a match and 200 s in the lobby.
      {"max_background_timeout_ms", millis(&Limits::max_background_timeout, 5'000, 3'600'000)},
      // How long a broken connection's seat waits for its player.
      {"seat_grace_ms", millis(&Limits::seat_grace, 1, 3'600'000)},
      {"id_block", field(&Limits::id_block, 16, 1e6)},
      {"id_reuse_delay_ms", millis(&Limits::id_reuse_delay, 1'000, 86'400'000)},
      {"joins_per_second", field(&Limits::joins_per_second, 0.01, 1e6)},
      {"join_burst", field(&Limits::join_burst, 1, 1e6)},
      {"room_list_interval_ms", millis(&Limits::room_list_interval, 100, 60'000)},
      {"max_fanout_bytes", field(&Limits::max_fanout_bytes, 64 * kKiB, 16 * kGiB)},
      {"fanout_bytes_per_second", field(&Limits::fanout_bytes_per_second, 64 * kKiB, 16 * kGiB)},
      {"fanout_burst_bytes", field(&Limits::fanout_burst_bytes, 64 * kKiB, 16 * kGiB)},
      {"max_room_state_bytes", field(&Limits::max_room_state_bytes, 256 * kKiB, 16 * kGiB)},
      {"max_player_state_bytes", field(&Limits::max_player_state_bytes, 16 * kKiB, 16 * kGiB)},
      {"max_room_pool_bytes", field(&Limits::max_room_pool_bytes, 64 * kKiB, 16 * kGiB)},
      {"max_address_state_bytes", field(&Limits::max_address_state_bytes, 64 * kKiB, 16 * kGiB)},
      {"snapshot_bytes_per_second", field(&Limits::snapshot_bytes_per_second, 64 * kKiB, 16 * kGiB)},
      // A page load is some 8 requests.
      {"http_requests_per_second", field(&Limits::http_requests_per_second, 1, 1e6)},
      {"http_request_burst", field(&Limits::http_request_burst, 16, 1e6)},
  };
  return table;
}

// A number as an operator would write it: whole numbers without a fraction.
std::string text(double d) {
  char buf[32];
  if (std::abs(d) < 1e15 && d == std::floor(d))
    std::snprintf(buf, sizeof buf, "%.0f", d);
  else
    std::snprintf(buf, sizeof buf, "%.6g", d);
  return buf;
}

// Why `v` does not fit `key` (empty when it does).
std::string misfit(const std::string& name, const Json& v, const Key& key) {
  const std::string range = text(key.min) + ".." + text(key.max);
  const std::string what = "limits." + name + " ";
  if (!v.is_number()) return what + "is not a number (" + (key.whole ? "a whole number " : "") + range + ")";
  const double d = v.get<double>();
  if (key.whole && d != std::floor(d)) return what + "is " + text(d) + ", not a whole number (" + range + ")";
  if (d < key.min || d > key.max) return what + "is " + text(d) + ", outside " + range;
  return {};
}

// The settings that only make sense together.
std::string misfit(const Limits& l) {
  if (l.op_burst < static_cast<double>(l.max_ops_per_frame))
    return "limits.op_burst is " + text(l.op_burst) + ", below limits.max_ops_per_frame (" +
           text(static_cast<double>(l.max_ops_per_frame)) + "): a full frame could never pass";
  if (l.max_payload_bytes > l.max_message_bytes || l.max_creation_data_bytes > l.max_message_bytes)
    return "limits.max_payload_bytes and limits.max_creation_data_bytes must be at most limits.max_message_bytes (" +
           text(static_cast<double>(l.max_message_bytes)) + ")";
  if (l.fanout_burst_bytes < static_cast<double>(l.max_message_bytes) ||
      l.fanout_burst_bytes >= static_cast<double>(l.send_queue_bytes))
    return "limits.fanout_burst_bytes is " + text(l.fanout_burst_bytes) + ", outside limits.max_message_bytes.." +
           "limits.send_queue_bytes (" + text(static_cast<double>(l.max_message_bytes)) + ".." +
           text(static_cast<double>(l.send_queue_bytes)) + ", the end excluded)";
  return {};
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr size_t kMaxWebPathBytes = 4096;

}  // namespace

std::vector<std::string> limit_keys() {
  std::vector<std::string> out;
  for (const auto& [key, rule] : keys()) out.push_back(key);
  return out;
}

bool check_regions(const std::vector<std::string>& regions, const Limits& limits, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (regions.empty() || regions.size() > kMaxRegions)
    return fail("regions holds " + std::to_string(regions.size()) + " names, outside 1.." +
                std::to_string(kMaxRegions));
  std::set<std::string> seen;
  for (const auto& r : regions) {
    bool plain = !r.empty() && r.size() <= limits.max_name_bytes;
    for (char c : r) plain = plain && name_char(c);
    if (!plain)
      return fail("regions holds a name that is not 1.." + std::to_string(limits.max_name_bytes) +
                  " letters, digits, '-' or '_'");
    if (!seen.insert(r).second) return fail("regions lists " + r + " twice");
  }
  return true;
}

bool check_flush_ms(int64_t ms, std::string* error) {
  if (ms >= 0 && ms <= kMaxFlushMs) return true;
  if (error) *error = "flush_ms is " + std::to_string(ms) + ", outside 0.." + std::to_string(kMaxFlushMs);
  return false;
}

std::optional<Config> parse_config(std::string_view json, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Config> {
    if (error) *error = "config: " + std::move(why);
    return std::nullopt;
  };
  const auto doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail("expected an object");
  Config config;
  for (const auto& [key, value] : doc.items()) {
    if (key == "regions") {
      if (!value.is_array()) return fail("regions must be an array of names");
      config.regions.clear();
      for (const auto& r : value) {
        if (!r.is_string()) return fail("regions holds an entry that is not a name");
        config.regions.push_back(r.get<std::string>());
      }
    } else if (key == "web") {
      if (!value.is_string() || value.get<std::string>().size() > kMaxWebPathBytes)
        return fail("web must be a folder name of at most " + std::to_string(kMaxWebPathBytes) +
                    " bytes (empty: serve no files)");
      config.web = value.get<std::string>();
    } else if (key == "threads") {
      if (!value.is_number_integer() || value.get<int64_t>() < kMinThreads || value.get<int64_t>() > kMaxThreads)
        return fail("threads must be a whole number from " + std::to_string(kMinThreads) + " to " +
                    std::to_string(kMaxThreads));
      config.threads = static_cast<int>(value.get<int64_t>());
    } else if (key == "flush_ms") {
      if (!value.is_number_integer())
        return fail("flush_ms must be a whole number of milliseconds from 0 to " + std::to_string(kMaxFlushMs));
      // Whole numbers from 0 up are read as unsigned, the negative ones as signed.
      if (!value.is_number_unsigned() || value.get<uint64_t>() > static_cast<uint64_t>(kMaxFlushMs))
        return fail("flush_ms is " + value.dump() + ", outside 0.." + std::to_string(kMaxFlushMs));
      config.flush_ms = Millis(value.get<int64_t>());
    } else if (key == "limits") {
      if (!value.is_object()) return fail("limits must be an object");
      for (const auto& [name, v] : value.items()) {
        auto it = keys().find(name);
        if (it == keys().end()) return fail("unknown limit " + name);
        if (auto why = misfit(name, v, it->second); !why.empty()) return fail(why);
        it->second.store(v.get<double>(), config.limits);
      }
    } else {
      return fail("unknown key " + key);
    }
  }
  if (auto why = misfit(config.limits); !why.empty()) return fail(why);
  std::string why;
  if (!check_regions(config.regions, config.limits, &why)) return fail(why);
  return config;
}

}  // namespace arena::relay

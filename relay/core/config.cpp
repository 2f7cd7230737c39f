#include "relay/core/config.h"

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

namespace arena::relay {

namespace {

using Json = nlohmann::json;
using Setter = std::function<bool(const Json&, Limits&)>;

template <typename T>
Setter count(T Limits::*field, double min, double max) {
  return [=](const Json& v, Limits& l) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    if (d < min || d > max || (std::is_integral_v<T> && d != static_cast<double>(static_cast<int64_t>(d)))) return false;
    l.*field = static_cast<T>(d);
    return true;
  };
}

Setter millis(Millis Limits::*field) {
  return [=](const Json& v, Limits& l) {
    if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 86'400'000) return false;
    l.*field = Millis(v.get<int64_t>());
    return true;
  };
}

const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> table = {
      {"max_message_bytes", count(&Limits::max_message_bytes, 256, 64.0 * 1024 * 1024)},
      {"max_ops_per_frame", count(&Limits::max_ops_per_frame, 1, 65536)},
      {"max_players_per_room", count(&Limits::max_players_per_room, 1, 255)},
      {"max_rooms_per_lobby", count(&Limits::max_rooms_per_lobby, 1, 1e6)},
      {"max_rooms_per_address", count(&Limits::max_rooms_per_address, 1, 1e6)},
      {"max_connections_per_address", count(&Limits::max_connections_per_address, 1, 1e7)},
      {"max_entities_per_room", count(&Limits::max_entities_per_room, 1, 1e7)},
      {"max_nickname_bytes", count(&Limits::max_nickname_bytes, 1, 4096)},
      {"max_name_bytes", count(&Limits::max_name_bytes, 1, 4096)},
      {"max_creation_data_bytes", count(&Limits::max_creation_data_bytes, 0, 1e7)},
      {"max_payload_bytes", count(&Limits::max_payload_bytes, 0, 1e7)},
      {"max_property_keys", count(&Limits::max_property_keys, 0, 1e5)},
      {"max_properties_bytes", count(&Limits::max_properties_bytes, 0, 1e7)},
      {"frames_per_second", count(&Limits::frames_per_second, 0.1, 1e7)},
      {"frame_burst", count(&Limits::frame_burst, 1, 1e7)},
      {"ops_per_second", count(&Limits::ops_per_second, 0.1, 1e8)},
      {"op_burst", count(&Limits::op_burst, 1, 1e8)},
      {"max_malformed", count(&Limits::max_malformed, 1, 1e6)},
      {"send_queue_bytes", count(&Limits::send_queue_bytes, 1024, 1e10)},
      {"handshake_timeout_ms", millis(&Limits::handshake_timeout)},
      {"hello_timeout_ms", millis(&Limits::hello_timeout)},
      {"idle_timeout_ms", millis(&Limits::idle_timeout)},
      {"max_background_timeout_ms", millis(&Limits::max_background_timeout)},
      {"seat_grace_ms", millis(&Limits::seat_grace)},
      {"id_block", count(&Limits::id_block, 16, 1e6)},
      {"id_reuse_delay_ms", millis(&Limits::id_reuse_delay)},
      {"joins_per_second", count(&Limits::joins_per_second, 0.001, 1e6)},
      {"join_burst", count(&Limits::join_burst, 1, 1e6)},
      {"room_list_interval_ms", millis(&Limits::room_list_interval)},
      {"max_fanout_bytes", count(&Limits::max_fanout_bytes, 1024, 1e10)},
      {"fanout_bytes_per_second", count(&Limits::fanout_bytes_per_second, 1024, 1e10)},
      {"fanout_burst_bytes", count(&Limits::fanout_burst_bytes, 1024, 1e10)},
      {"max_room_state_bytes", count(&Limits::max_room_state_bytes, 1024, 1e10)},
      {"max_player_state_bytes", count(&Limits::max_player_state_bytes, 1024, 1e10)},
      {"max_room_pool_bytes", count(&Limits::max_room_pool_bytes, 1024, 1e10)},
      {"max_address_state_bytes", count(&Limits::max_address_state_bytes, 1024, 1e10)},
      {"snapshot_bytes_per_second", count(&Limits::snapshot_bytes_per_second, 1024, 1e10)},
  };
  return table;
}

}  // namespace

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
      if (!value.is_array() || value.empty()) return fail("regions must be a non-empty array of names");
      config.regions.clear();
      for (const auto& r : value) {
        if (!r.is_string() || r.get<std::string>().empty()) return fail("regions holds an entry that is not a name");
        config.regions.push_back(r.get<std::string>());
      }
    } else if (key == "web") {
      if (!value.is_string()) return fail("web must be a folder name (empty: serve no files)");
      config.web = value.get<std::string>();
    } else if (key == "threads") {
      if (!value.is_number_integer() || value.get<int64_t>() < kMinThreads || value.get<int64_t>() > kMaxThreads)
        return fail("threads must be a whole number from " + std::to_string(kMinThreads) + " to " + std::to_string(kMaxThreads));
      config.threads = static_cast<int>(value.get<int64_t>());
    } else if (key == "limits") {
      if (!value.is_object()) return fail("limits must be an object");
      for (const auto& [name, v] : value.items()) {
        auto it = setters().find(name);
        if (it == setters().end()) return fail("unknown limit " + name);
        if (!it->second(v, config.limits)) return fail("limit " + name + " out of range");
      }
    } else {
      return fail("unknown key " + key);
    }
  }
  return config;
}

}  // namespace arena::relay

// The catalogue's enumerations. Their values are 32-bit integers; in data files they are written
// by name ("swod", "gun", "none"), letter for letter.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

struct Scr_Type {
  // How a hero kind fights: swod touches (damage per second of contact), gun fires projectiles.
  enum class heroType : std::int32_t { swod = 0, gun = 1 };
  // Carried by building templates; gun marks a building that shoots. No behaviour reads it.
  enum class homeType : std::int32_t { none = 0, gun = 1 };

  static std::string_view name(heroType t) { return t == heroType::gun ? "gun" : "swod"; }
  static std::string_view name(homeType t) { return t == homeType::gun ? "gun" : "none"; }

  static std::optional<heroType> heroType_named(std::string_view n) {
    if (n == "swod") return heroType::swod;
    if (n == "gun") return heroType::gun;
    return std::nullopt;
  }
  static std::optional<homeType> homeType_named(std::string_view n) {
    if (n == "none") return homeType::none;
    if (n == "gun") return homeType::gun;
    return std::nullopt;
  }
};

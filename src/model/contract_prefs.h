// Preference keys and the texts stored under them. Stored preferences outlive versions of the game,
// so these texts never change.
#pragma once

namespace pref {
inline constexpr char kResultGdpr[] = "result_gdpr";         // 1 once the consent question is answered
inline constexpr char kResultGdprSdk[] = "result_gdpr_sdk";  // 1 for yes to personalised ads, 0 for no
inline constexpr char kReward[] = "reward";                  // 1: a rewarded video gives the next match a head start
inline constexpr char kServer[] = "server";                  // the region text, one of region::*
inline constexpr char kName[] = "name";                      // the nickname
inline constexpr char kTest[] = "test";                      // 1: a test build's start bonus
}  // namespace pref

// Region texts stored under pref::kServer; any other text means Europe.
namespace region {
inline constexpr char kEu[] = "eu";
inline constexpr char kUs[] = "us";
inline constexpr char kAsie[] = "asie";
}  // namespace region

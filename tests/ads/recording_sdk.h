// An advertising SDK that records what the game asks of it, with ads made ready at will.
#pragma once
#include "platform/ads.h"

#include <string>
#include <vector>

namespace testsupport {

struct RecordingSdk final : plat::Ads::Sdk {
  std::vector<std::string> calls;  // "init <key> <types> <consent>", "cache <type>", "show <type>", "hide"
  plat::Ads::Types ready = 0;

  void Initialize(std::string_view key, plat::Ads::Types types, bool consent) override {
    calls.push_back("init " + std::string(key) + " " + std::to_string(types) + (consent ? " yes" : " no"));
  }
  void Cache(plat::Ads::Type t) override { calls.push_back(std::string("cache ") + plat::Ads::type_name(t)); }
  bool IsReady(plat::Ads::Type t) const override { return (ready & plat::Ads::bit(t)) != 0; }
  bool Show(plat::Ads::Type t) override {
    calls.push_back(std::string("show ") + plat::Ads::type_name(t));
    return IsReady(t);
  }
  void HideBanner() override { calls.push_back("hide"); }
};

// Installs a RecordingSdk for as long as it lives.
struct InstalledSdk {
  InstalledSdk() { plat::Ads::SetCurrent(&sdk); }
  ~InstalledSdk() { plat::Ads::SetCurrent(nullptr); }
  RecordingSdk sdk;
};

}  // namespace testsupport

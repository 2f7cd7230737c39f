#include "model/match_context.h"

#include "platform/log.h"

Match_Context& Match_Context::Of(plat::World& world) {
  // The game's worlds hold no context but this one, and only Of() makes it.
  plat::WorldContext* held = world.context();
  if (!held) {
    world.set_context(std::make_unique<Match_Context>());
    held = world.context();
  }
  auto& context = static_cast<Match_Context&>(*held);
  // Wirings registered since the last call too: content registered after the world was made
  // wires it as well, and later registrations win, in the order they came.
  const auto& wirings = world.templates().context_wirings();
  while (context.wired_ < wirings.size()) wirings[context.wired_++](context);
  return context;
}

Throttled_Log& Match_Context::RefusalLog(std::string_view kind, float period) {
  auto it = refusal_logs_.find(kind);
  if (it == refusal_logs_.end()) it = refusal_logs_.emplace(std::string(kind), Throttled_Log(period)).first;
  return it->second;
}

const Scr_GameData* Match_Context::Catalogue() {
  if (catalogue) return catalogue.get();
  if (load_failed_) return nullptr;
  Scr_GameData::LoadResult r = Scr_GameData::LoadAssets();
  if (!r.catalogue) {
    load_failed_ = true;
    errors_ = std::move(r.errors);
    for (const std::string& e : errors_) plat::log_error(e);
    return nullptr;
  }
  catalogue = std::move(r.catalogue);
  return catalogue.get();
}

std::string Match_Context::CheckCatalogue() {
  if (Catalogue()) return {};
  std::string text = errors_.empty() ? std::string(Scr_GameData::file) + ": not loaded" : std::string();
  for (const std::string& e : errors_) {
    if (!text.empty()) text += '\n';
    text += e;
  }
  return text;
}

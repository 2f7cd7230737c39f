/*
 * Runs the hint's clock and keeps its key list current. Each Update adds the frame's time,
 * switches the entity off once the limit is reached or the detail panel is active, and otherwise,
 * with a keyboard, compares the slots' keys with the last ones and rewrites the text on a
 * difference.
 */
#include "panels/Match_Hint.h"

#include "model/match_context.h"
#include "panels/UI_Detail.h"
#include "panels/UI_Hero.h"
#include "platform/gfx/widgets.h"
#include "platform/world.h"

namespace {

bool digit(const std::string& k) { return k.size() == 1 && k[0] >= '0' && k[0] <= '9'; }

}  // namespace

std::string Match_Hint::KeyList(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;  // one past the run of consecutive digits that starts at i
    if (digit(keys[i]))
      while (end < keys.size() && digit(keys[end]) && keys[end][0] == keys[end - 1][0] + 1) ++end;
    if (!out.empty()) out += ", ";
    out += keys[i];
    // A range needs three keys: 1, 2, 3 gives "1-3", but for 1, 2 the end falls back to i + 1 and
    // the next pass writes 2 by itself.
    if (end - i >= 3)
      out += "-" + keys[end - 1];
    else
      end = i + 1;
    i = end;
  }
  return out;
}

std::string Match_Hint::Text(bool touch, const std::vector<std::string>& keys) {
  if (touch)
    return "Stick: walk. Atk: attack. Touch nodes to gather. Tap a slot to recruit; to build, tap a "
           "building's slot, then its spot.";
  const std::string recruit = keys.empty() ? "a slot recruits" : "keys " + KeyList(keys) + " or a slot recruit";
  return "W A S D: walk. Click: attack. Touch nodes to gather; " + recruit + ", drag a building out to build.";
}

void Match_Hint::Update() {
  shown_ += world().delta_time();
  Match_Context& match = Match_Context::Of(world());
  const UI_Detail* d = match.detail;
  const plat::Entity* panel = d ? d->main.get() : nullptr;
  if (shown_ >= kSeconds || (panel && panel->active_self())) {
    entity().SetActive(false);
    return;
  }
  if (touch) return;
  std::vector<std::string> keys;
  if (const UI_Hero* ui = match.hero_panels)
    if (const plat::Entity* row = ui->panel_hero.get())
      for (const plat::Entity* slot : row->children())
        if (const auto* s = slot->Get<SlotHero>(); s && !s->Key.empty()) keys.push_back(s->Key);
  // Until a slot has a key, both lists are empty and the entity's text stays as it was.
  if (keys == keys_) return;
  keys_ = std::move(keys);
  if (auto* t = entity().Get<plat::UiText>()) t->text = Text(false, keys_);
}

// What the page can ask the running game between frames (web/arena.js wraps both as
// Module.arenaStatus() and Module.arenaWidgets()):
//   arena_status()         the headless status line's JSON, plus "input": the touch controls' input
//                          this frame ("Atk" and "Move" held, the joystick's two axes)
//   arena_widgets(w, h)    the widgets of the screen canvases now shown, each with its name, its
//                          words and its rectangle in the drawing buffer's pixels (w × h), so that
//                          a script can press a button where a player would
// Both return JSON text owned by this file, valid until the next call.
#include "apps/game/runtime.h"
#include "apps/game/status.h"
#include "platform/gfx/widgets.h"
#include "platform/input.h"
#include "platform/world.h"

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string answer;

const char* reply(const nlohmann::json& j) {
  answer = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return answer.c_str();
}

// The screen canvas `e` is drawn on, or nullptr (a world canvas, or no canvas).
const plat::Entity* screen_root(const plat::Entity& e) {
  const plat::Entity* root = &e;
  while (root->parent()) root = root->parent();
  const auto* canvas = root->Get<plat::UiCanvas>();
  return canvas && canvas->space == plat::UiCanvas::Space::screen ? root : nullptr;
}

// A widget's own words: its label or text, else its children's texts (a room button's name and count).
std::string words_of(const plat::Entity& e) {
  if (const auto* b = e.Get<plat::UiButton>(); b && !b->label.empty()) return b->label;
  if (const auto* t = e.Get<plat::UiText>()) return t->text;
  if (const auto* d = e.Get<plat::UiDropdown>()) return d->caption;
  if (const auto* f = e.Get<plat::UiInputField>()) return f->text;
  std::string words;
  for (const plat::Entity* c : e.children())
    if (const auto* t = c->Get<plat::UiText>(); t && c->active_in_hierarchy())
      words += (words.empty() ? "" : " ") + t->text;
  return words;
}

const char* kind_of(const plat::Entity& e) {
  if (e.Get<plat::UiButton>()) return "button";
  if (e.Get<plat::UiDropdown>()) return "dropdown";
  if (e.Get<plat::UiInputField>()) return "input";
  if (e.Get<plat::UiImage>()) return "image";
  if (e.Get<plat::UiText>()) return "text";
  return "rect";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* arena_status() {
  const game::Running& run = game::Current();
  if (!run.world || !run.status) return reply(nullptr);
  nlohmann::json line = nlohmann::json::parse(run.status->Line(*run.world, run.world->time()), nullptr, false);
  const plat::Input& in = run.world->input();
  line["input"] = {{"Atk", in.GetButton("Atk")},
                   {"Move", in.GetButton("Move")},
                   {"move", {in.GetAxis("Move Horizontal"), in.GetAxis("Move Vertical")}}};
  return reply(line);
}

EMSCRIPTEN_KEEPALIVE const char* arena_widgets(int width, int height) {
  nlohmann::json list = nlohmann::json::array();
  const game::Running& run = game::Current();
  if (!run.world) return reply(list);
  const plat::Vec2 window{static_cast<float>(width), static_cast<float>(height)};
  for (const auto& e : run.world->entities()) {
    if (e->destroying() || !e->active_in_hierarchy() || !e->Get<plat::UiRect>() || !screen_root(*e)) continue;
    const plat::UiPixelRect r = plat::UiScreenRect(*e, window);
    list.push_back({{"name", e->name},
                    {"kind", kind_of(*e)},
                    {"text", words_of(*e)},
                    {"x", r.x},
                    {"y", r.y},
                    {"w", r.w},
                    {"h", r.h}});
  }
  return reply(list);
}

}  // extern "C"

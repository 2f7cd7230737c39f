// The widgets of the desktop display, drawn with Dear ImGui: world-space canvases (names and bars
// over entities) on the background list, and screen canvases as one ImGui window per widget
// entity, whose clicks, pointer-downs and edits become callbacks for the next frame (sdl_display.h).
#include "platform/gfx/sdl_display.h"

#include "platform/world.h"

#include <imgui_internal.h>  // the windows' stacking order (BringWindowToDisplayFront, open popups)

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace plat::sdl {
namespace {

// Pixels: the least height of a name field or a dropdown (and its entries), so a fingertip hits it.
constexpr float kFingerPixels = 48;
// Pixels: the least height of a text in world space (names under heroes and buildings), so a label
// stays readable on a small window or under a camera that shows much of the arena.
constexpr float kLeastWorldTextPixels = 11;

template <class T>
Ref<T> ref_of(T* c) {
  return Ref<T>(std::static_pointer_cast<T>(c->shared_from_this()));
}

// Vertical frame padding that makes a one-line widget fill its rectangle's height, and at
// least kFingerPixels high: ImGui sizes frames from the font and padding, not from the window.
ImVec2 finger_padding(UiPixelRect r) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float height = std::max(r.h, kFingerPixels);
  return ImVec2(st.FramePadding.x * 2, std::max(st.FramePadding.y, 0.5f * (height - ImGui::GetFontSize())));
}

}  // namespace

void SdlDisplay::RunWidgetCallbacks() {
  std::vector<std::function<void()>> calls;
  calls.swap(callbacks_);
  for (auto& c : calls) c();
}

// The font to draw text of `*pixels` with; a small size is rounded to the whole size it was made at.
ImFont* SdlDisplay::font_for(float* pixels) const {
  const int whole = static_cast<int>(std::lround(*pixels));
  if (whole < kSmallFirst || whole > kSmallLast || !small_fonts_[whole - kSmallFirst]) return ImGui::GetFont();
  *pixels = static_cast<float>(whole);
  return small_fonts_[whole - kSmallFirst];
}

// --- world-space canvases: overhead bars ---
void SdlDisplay::draw_world_canvases(World& world, const Camera& cam, Vec2 px) {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  for (const auto& e : world.entities()) {
    if (!e->active_in_hierarchy() || e->destroying()) continue;
    auto* canvas = e->Get<UiCanvas>();
    if (!canvas || !canvas->enabled() || canvas->space != UiCanvas::Space::world) continue;
    draw_world_widget(*e, cam, px, dl);
  }
}

void SdlDisplay::draw_world_widget(Entity& e, const Camera& cam, Vec2 px, ImDrawList* dl) {
  if (!e.active_in_hierarchy()) return;
  const float ppu = cam.PixelsPerUnit(px);
  const Vec2 c = cam.WorldToScreen(e.position().xy(), px);
  if (auto* s = e.Get<UiSlider>(); s && s->enabled())
    if (Entity* f = s->fill.get())
      if (auto* img = f->Get<UiImage>()) img->fill = s->normalized();
  if (auto* img = e.Get<UiImage>(); img && img->enabled()) {
    const ImVec2 a(c.x - img->size.x * 0.5f * ppu, c.y - img->size.y * 0.5f * ppu);
    const ImVec2 b(a.x + img->size.x * ppu * std::clamp(img->fill, 0.f, 1.f), c.y + img->size.y * 0.5f * ppu);
    if (SDL_Texture* t = texture(img->sprite))
      dl->AddImage(t, a, b, ImVec2(0, 0), ImVec2(std::clamp(img->fill, 0.f, 1.f), 1), to_im(img->color));
    else if (img->sprite.empty())
      dl->AddRectFilled(a, b, to_im(img->color));
  }
  if (auto* t = e.Get<UiText>(); t && t->enabled() && !t->text.empty()) {
    float size = std::max(t->font_size * ppu, kLeastWorldTextPixels);
    ImFont* font = font_for(&size);
    const ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 0, t->text.c_str());
    const ImVec2 at = t->centered ? ImVec2(c.x - ts.x * 0.5f, c.y - ts.y * 0.5f) : ImVec2(c.x, c.y - ts.y * 0.5f);
    // A halo round the glyphs, dark under a light text and light under a dark one, so a name
    // in any player's colour reads on the grass and on whatever else lies under it.
    const ImU32 halo = to_im(TextHalo(t->color));
    for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1), ImVec2(1, 1)})
      dl->AddText(font, size, ImVec2(at.x + d.x, at.y + d.y), halo, t->text.c_str());
    dl->AddText(font, size, at, to_im(t->color), t->text.c_str());
  }
  for (Entity* ch : e.children()) draw_world_widget(*ch, cam, px, dl);
}

// --- screen canvases: widgets through ImGui windows, one per widget entity ---
// ImGui stacks its windows in the order they were first made (and puts a new window that never
// comes to the front on focus behind all others), not in the order they are drawn. So every
// widget window is moved to the front as it is drawn: the stacking, and with it which window
// takes the pointer, follows the widget tree every frame (a child over its parent, a later
// sibling over an earlier one), however the windows came to be made.
void SdlDisplay::draw_screen_canvases(World& world, Vec2 px) {
  touch_.BeginLayout();
  std::vector<std::pair<int, Entity*>> roots;
  for (const auto& e : world.entities()) {
    if (!e->active_in_hierarchy() || e->destroying()) continue;
    auto* canvas = e->Get<UiCanvas>();
    if (canvas && canvas->enabled() && canvas->space == UiCanvas::Space::screen) {
      canvas->pixels = px;
      roots.push_back({canvas->sort_order, e.get()});
    }
  }
  std::stable_sort(roots.begin(), roots.end(), [](auto& a, auto& b) { return a.first < b.first; });
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  for (auto& [order, root] : roots) draw_screen_widget(*root, Rect{0, 0, px.x, px.y});
  ImGui::PopStyleVar(3);
  // An open dropdown list stays over every widget, also those drawn after its dropdown.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    if (ImGuiWindow* popup = g.OpenPopupStack[i].Window) ImGui::BringWindowToDisplayFront(popup);
}

void SdlDisplay::draw_screen_widget(Entity& e, Rect parent) {
  if (!e.active_in_hierarchy()) return;
  const Rect r = UiPlace(e, parent);
  const Widget w{e.Get<UiImage>(),    e.Get<UiText>(),       e.Get<UiSlider>(),     e.Get<UiButton>(),
                 e.Get<UiDropdown>(), e.Get<UiInputField>(), e.Get<UiPointerDown>()};
  if (w.slider && w.slider->enabled())
    if (Entity* f = w.slider->fill.get())
      if (auto* fi = f->Get<UiImage>()) fi->fill = w.slider->normalized();
  if (w.img || w.text || w.slider || w.button || w.drop || w.field || w.down) {
    if (begin_widget_window(e, w, r)) {
      if (w.img && w.img->enabled()) draw_widget_image(e, *w.img, r);
      if (w.button && w.button->enabled()) draw_button(*w.button, r);
      if (w.slider && w.slider->enabled() && w.slider->interactable) draw_slider(*w.slider, r);
      if (w.drop && w.drop->enabled()) draw_dropdown(*w.drop, r);
      if (w.field && w.field->enabled()) draw_field(*w.field, r);
      if (w.down && w.down->enabled()) draw_pointer_down(*w.down, r);
      if (w.text && w.text->enabled() && !w.text->text.empty()) draw_widget_text(*w.text, r);
    }
    ImGui::End();
  }
  for (Entity* ch : e.children()) draw_screen_widget(*ch, r);
}

// The widget's own ImGui window over `r`, brought to the front; whether its contents are to be
// drawn. It takes the pointer only when the widget takes input (and then also counts as the
// interface for the pointer and the fingers). ImGui::End closes it either way.
bool SdlDisplay::begin_widget_window(Entity& e, const Widget& w, Rect r) {
  const bool inputs = (w.button && w.button->enabled()) || (w.drop && w.drop->enabled()) ||
                      (w.field && w.field->enabled()) || (w.down && w.down->enabled()) ||
                      (w.slider && w.slider->interactable) || (w.img && w.img->raycast);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                           ImGuiWindowFlags_NoScrollWithMouse;
  if (!inputs) flags |= ImGuiWindowFlags_NoInputs;
  lay_out_touch(e, r, inputs);
  char id[40];
  std::snprintf(id, sizeof id, "##w%p", static_cast<void*>(&e));
  ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
  ImGui::SetNextWindowSize(ImVec2(std::max(r.w, 1.f), std::max(r.h, 1.f)));
  const bool open = ImGui::Begin(id, nullptr, flags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  return open;
}

void SdlDisplay::draw_widget_image(const Entity& e, const UiImage& img, Rect r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float fill = std::clamp(img.fill, 0.f, 1.f);
  const ImVec2 a(r.x, r.y), b(r.x + r.w * fill, r.y + r.h);
  if (SDL_Texture* t = texture(img.sprite))
    dl->AddImage(t, a, b, ImVec2(0, 0), ImVec2(fill, 1), to_im(img.color));
  else if (img.sprite.empty())
    dl->AddRectFilled(a, b, to_im(img.color));
  // A held joystick shows its knob under the finger, so the thumb sees where it pushes.
  Vec2 knob;
  if (touch_.Knob(e.name, &knob)) {
    // On the foreground list: the knob may reach past the stick's own rectangle.
    const float radius = 0.3f * std::min(r.w, r.h);
    ImDrawList* top = ImGui::GetForegroundDrawList();
    top->AddCircleFilled(ImVec2(knob.x, knob.y), radius, IM_COL32(255, 255, 255, 170), 32);
    top->AddCircle(ImVec2(knob.x, knob.y), radius, IM_COL32(40, 40, 40, 200), 32, 2);
  }
}

void SdlDisplay::draw_button(UiButton& button, Rect r) {
  ImGui::BeginDisabled(!button.interactable);
  if (ImGui::Button(button.label.empty() ? "##b" : button.label.c_str(), ImVec2(r.w, r.h)))
    callbacks_.push_back([ref = ref_of(&button)] {
      if (auto* bt = ref.get(); bt && bt->on_click) bt->on_click();
    });
  ImGui::EndDisabled();
}

void SdlDisplay::draw_slider(UiSlider& slider, Rect r) {
  float v = slider.value;
  ImGui::SetNextItemWidth(r.w);
  if (ImGui::SliderFloat("##s", &v, slider.min_value, slider.max_value)) {
    slider.set_value(v);
    callbacks_.push_back([ref = ref_of(&slider), v] {
      if (auto* s = ref.get(); s && s->on_value_changed) s->on_value_changed(v);
    });
  }
}

void SdlDisplay::draw_pointer_down(UiPointerDown& down, Rect r) {
  ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
  ImGui::InvisibleButton("##pd", ImVec2(std::max(r.w, 1.f), std::max(r.h, 1.f)));
  if (ImGui::IsItemActivated())
    callbacks_.push_back([ref = ref_of(&down)] {
      if (auto* d = ref.get(); d && d->on_pointer_down) d->on_pointer_down();
    });
}

void SdlDisplay::draw_widget_text(const UiText& text, Rect r) {
  float fs = text.font_size;
  ImFont* font = font_for(&fs);
  const ImVec2 ts = font->CalcTextSizeA(fs, 1e9f, r.w > 0 ? r.w : 0, text.text.c_str());
  const ImVec2 at = text.centered ? ImVec2(r.x + (r.w - ts.x) * 0.5f, r.y + (r.h - ts.y) * 0.5f) : ImVec2(r.x, r.y);
  ImGui::GetWindowDrawList()->AddText(font, fs, at, to_im(text.color), text.text.c_str(), nullptr, r.w > 0 ? r.w : 0);
}

void SdlDisplay::draw_dropdown(UiDropdown& d, Rect r) {
  const int n = static_cast<int>(d.options.size());
  const char* shown = !d.caption.empty()              ? d.caption.c_str()
                      : (d.value >= 0 && d.value < n) ? d.options[static_cast<size_t>(d.value)].c_str()
                                                      : "";
  ImGui::SetNextItemWidth(r.w);
  // The list's entries as tall as the closed dropdown, so each takes a fingertip; the list as
  // tall as its entries (ImGui would size it for entries of one line of text, and scroll).
  const float entry = std::max(r.h, kFingerPixels);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float list = static_cast<float>(n) * (entry + st.ItemSpacing.y) - st.ItemSpacing.y + 2 * st.WindowPadding.y;
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, list));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, finger_padding(r));
  const bool opened = ImGui::BeginCombo("##d", shown);
  ImGui::PopStyleVar();
  if (opened) {
    // Each entry's words in the middle of its height, as on the closed dropdown.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    for (int i = 0; i < n; ++i) {
      if (ImGui::Selectable(d.options[static_cast<size_t>(i)].c_str(), i == d.value, 0, ImVec2(0, entry))) {
        d.value = i;
        callbacks_.push_back([ref = ref_of(&d), i] {
          if (auto* dd = ref.get(); dd && dd->on_value_changed) dd->on_value_changed(i);
        });
      }
    }
    ImGui::PopStyleVar();
    ImGui::EndCombo();
  }
}

void SdlDisplay::draw_field(UiInputField& f, Rect r) {
  char buf[256];
  const size_t limit = std::min<size_t>(sizeof buf - 1,
                                        f.character_limit > 0 ? static_cast<size_t>(f.character_limit) : 255);
  const size_t n = std::min(f.text.size(), limit);
  std::copy_n(f.text.data(), n, buf);
  buf[n] = '\0';
  ImGui::SetNextItemWidth(r.w);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, finger_padding(r));
  const bool edited = ImGui::InputTextWithHint("##f", f.placeholder.c_str(), buf, limit + 1);
  ImGui::PopStyleVar();
  if (edited) {
    f.text = buf;
    callbacks_.push_back([ref = ref_of(&f), t = f.text] {
      if (auto* ff = ref.get(); ff && ff->on_value_changed) ff->on_value_changed(t);
    });
  }
  if (ImGui::IsItemDeactivatedAfterEdit())
    callbacks_.push_back([ref = ref_of(&f), t = f.text] {
      if (auto* ff = ref.get(); ff && ff->on_end_edit) ff->on_end_edit(t);
    });
}

}  // namespace plat::sdl

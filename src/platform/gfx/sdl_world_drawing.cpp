// Drawing the world on the desktop display: each frame's sprites gathered in drawing order, every
// camera's view of them in depth order (a kept picture into its own texture), then the canvases
// (sdl_widgets.cpp) over them (sdl_display.h).
#include "platform/gfx/sdl_display.h"

#include "platform/assets.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/world.h"

#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <stb_image.h>

#include <cmath>

namespace plat::sdl {

void SdlDisplay::Draw(World& world) {
  ImGui_ImplSDLRenderer_NewFrame();
  // The font atlas is in the renderer's texture now: its pixels in memory (some 20 MB for the
  // fonts at every small size) go. Should the texture be made again, the atlas is built anew.
  if (ImFontAtlas* fonts = ImGui::GetIO().Fonts; fonts->TexPixelsAlpha8 || fonts->TexPixelsRGBA32)
    fonts->ClearTexData();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();

  const Vec2 px = size();
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderSetViewport(renderer_, nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);

  collect_sprites(world);
  std::vector<Camera*> cams;
  for (const auto& e : world.entities())
    if (!e->destroying())
      if (auto* c = e->Get<Camera>(); c && c->enabled()) cams.push_back(c);
  std::stable_sort(cams.begin(), cams.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  Camera* main = Camera::Main(world);
  interface_.clear();
  shown_pictures_.clear();
  for (Camera* c : cams) draw_camera(*c, px);

  if (main) draw_world_canvases(world, *main, px);
  // A camera's kept picture (the minimap) lies over the field and its names and bars, as a panel.
  ImDrawList* back = ImGui::GetBackgroundDrawList();
  for (const auto& [texture, vp] : shown_pictures_) {
    const ImVec2 a(static_cast<float>(vp.x), static_cast<float>(vp.y));
    const ImVec2 b(a.x + static_cast<float>(vp.w), a.y + static_cast<float>(vp.h));
    back->AddImage(texture, a, b);
    back->AddRect(a, b, IM_COL32(230, 230, 230, 255));
    interface_.push_back({a.x, a.y, b.x - a.x, b.y - a.y});
  }
  draw_screen_canvases(world, px);

  ImGui::Render();
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

SDL_Texture* SdlDisplay::texture(const SpriteRef& s) {
  if (s.empty()) return nullptr;
  auto it = textures_.find(s.path);
  if (it != textures_.end()) return it->second;
  SDL_Texture* t = nullptr;
  int w = 0, h = 0, n = 0;
  const std::string file = asset_path(s.path);
  if (unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 4)) {
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(data, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (surf) {
      t = SDL_CreateTextureFromSurface(renderer_, surf);
      SDL_FreeSurface(surf);
    }
    stbi_image_free(data);
    if (t) {
      SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    }
  }
  if (!t) log_error("cannot load picture " + file);
  textures_[s.path] = t;
  return t;
}

void SdlDisplay::collect_sprites(World& world) {
  sprites_.clear();
  size_t order = 0;
  for (const auto& e : world.entities()) {
    ++order;
    if (!e->active_in_hierarchy() || e->destroying()) continue;
    for (const auto& c : e->components())
      if (auto* r = component_cast<SpriteRenderer>(c.get()); r && r->enabled())
        sprites_.push_back({r, e->position().z, order});
  }
  std::stable_sort(sprites_.begin(), sprites_.end(), [](const SpriteItem& a, const SpriteItem& b) {
    if (a.r->sort_order != b.r->sort_order) return a.r->sort_order < b.r->sort_order;
    if (a.z != b.z) return a.z > b.z;  // nearer the viewer (smaller z) draws later
    return a.order < b.order;
  });
}

SdlDisplay::Quad SdlDisplay::quad(const Camera& cam, Vec2 view, Vec2 center, Vec2 half, float degrees) const {
  Quad q;
  const Vec2 corners[4] = {{-half.x, half.y}, {half.x, half.y}, {half.x, -half.y}, {-half.x, -half.y}};
  for (int i = 0; i < 4; ++i) {
    const Vec2 w = center + rotate(corners[i], degrees);
    const Vec2 s = cam.WorldToScreen(w, view);
    q.p[i] = {s.x, s.y};
  }
  return q;
}

void SdlDisplay::fill_quad(const Quad& q, SDL_Color c, SDL_Texture* tex) {
  SDL_Vertex v[4];
  const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) v[i] = {q.p[i], c, uv[i]};
  // The software rasteriser leaves a pixel's gap between quads that meet between pixels (the
  // tiled ground would show a grid): there corners go to whole pixels, and neighbours share edges.
  if (snap_to_pixels_)
    for (SDL_Vertex& p : v) p.position = {std::round(p.position.x), std::round(p.position.y)};
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer_, tex, v, 4, idx, 6);
}

void SdlDisplay::draw_sprite(const Camera& cam, Vec2 view, const SpriteRenderer& r) {
  const Entity& e = r.entity();
  const Vec2 center = e.position().xy();
  const float rot = r.upright ? 0.f : e.rotation();
  const SDL_Color c = to_sdl(r.final_color());
  SDL_Texture* tex = texture(r.sprite);
  if (r.sprite.empty() && r.outline_only) {
    const float t = r.outline_width;
    const Vec2 hs{r.size.x * 0.5f, r.size.y * 0.5f};
    const Vec2 edges[4][2] = {{{0, hs.y - t * 0.5f}, {hs.x, t * 0.5f}},
                              {{0, -hs.y + t * 0.5f}, {hs.x, t * 0.5f}},
                              {{hs.x - t * 0.5f, 0}, {t * 0.5f, hs.y}},
                              {{-hs.x + t * 0.5f, 0}, {t * 0.5f, hs.y}}};
    for (const auto& ed : edges) fill_quad(quad(cam, view, center + rotate(ed[0], rot), ed[1], rot), c, nullptr);
    return;
  }
  if (!r.sprite.empty() && !tex) return;  // a missing picture was logged once
  fill_quad(quad(cam, view, center, {r.size.x * 0.5f, r.size.y * 0.5f}, rot), c, tex);
}

void SdlDisplay::draw_camera(Camera& cam, Vec2 px) {
  const SDL_Rect vp{static_cast<int>(cam.viewport_x * px.x), static_cast<int>(cam.viewport_y * px.y),
                    std::max(1, static_cast<int>(cam.viewport_w * px.x)),
                    std::max(1, static_cast<int>(cam.viewport_h * px.y))};
  const Vec2 view{static_cast<float>(vp.w), static_cast<float>(vp.h)};
  const bool active = cam.entity().active_in_hierarchy();
  if (!cam.keep_picture) {
    if (!active) return;
    SDL_RenderSetViewport(renderer_, &vp);
    render_view(cam, view);
    SDL_RenderSetViewport(renderer_, nullptr);
    return;
  }
  Picture& pic = pictures_[&cam];
  if (pic.texture && (pic.w != vp.w || pic.h != vp.h)) {
    SDL_DestroyTexture(pic.texture);
    pic = {};
  }
  if (!pic.texture) {
    pic.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, vp.w, vp.h);
    pic.w = vp.w;
    pic.h = vp.h;
  }
  if (!pic.texture) return;
  if (active) {
    SDL_SetRenderTarget(renderer_, pic.texture);
    render_view(cam, view);
    SDL_SetRenderTarget(renderer_, nullptr);
    pic.drawn = true;
  }
  if (pic.drawn) shown_pictures_.push_back({pic.texture, vp});
}

void SdlDisplay::render_view(const Camera& cam, Vec2 view) {
  const SDL_Color bg = to_sdl(cam.background);
  SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, bg.a);
  const SDL_Rect all{0, 0, static_cast<int>(view.x), static_cast<int>(view.y)};
  SDL_RenderFillRect(renderer_, &all);
  // Sprites outside the view are skipped (a bounding circle against the view's rectangle).
  const Vec3 c = cam.entity().position();
  const float half_h = cam.ortho_size, half_w = cam.ortho_size * view.x / view.y;
  for (const SpriteItem& s : sprites_) {
    if (!(cam.culling_mask & mask_of(s.r->entity().layer))) continue;
    const Vec3 p = s.r->entity().position();
    const float reach = 0.5f * (std::fabs(s.r->size.x) + std::fabs(s.r->size.y));
    if (std::fabs(p.x - c.x) > half_w + reach || std::fabs(p.y - c.y) > half_h + reach) continue;
    draw_sprite(cam, view, *s.r);
  }
}

}  // namespace plat::sdl

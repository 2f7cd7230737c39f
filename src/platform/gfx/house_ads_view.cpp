/*
 * Builds the widget tree for the house ads and, once a frame, matches it to the shared state in
 * Ads::House(). EnsureHouseAdsView makes the canvas with its pictures and buttons, hides them and
 * stores refs to the parts that change. LateUpdate then fits the pictures to the window, advances
 * the ads' clock and switches the parts on or off. A button press changes only the ads' state, and
 * LateUpdate turns that into what is visible.
 */
#include "platform/gfx/house_ads_view.h"

#include "platform/ads/house_ads.h"
#include "platform/gfx/widgets.h"

#include <algorithm>
#include <string>

namespace plat {
namespace {

constexpr Vec2 kBannerSize{728, 90};    // pixels
constexpr Vec2 kPictureSize{640, 400};  // pixels, the interstitial and the reward panel
constexpr Vec2 kCloseSize{44, 44};      // pixels
constexpr float kDimmerSize = 16384;    // pixels: wider and taller than any window
constexpr float kPictureMargin = 8;     // pixels kept round a picture that had to shrink
// The interstitial picture's own button ("Play again"), in the picture's pixels.
constexpr Vec2 kPlayAgainCentre{320, 349}, kPlayAgainSize{160, 46};

Entity* widget(World& w, Entity* parent, const char* name, Vec2 anchor, Vec2 pivot, Vec2 offset, Vec2 size) {
  Entity* e = w.Create(name, parent);
  auto* r = e->Add<UiRect>();
  r->anchor = anchor;
  r->pivot = pivot;
  r->offset = offset;
  r->size = size;
  return e;
}

void picture(Entity& e, Ads::Type t) { e.Add<UiImage>()->sprite = {Ads::HouseAds::picture(t)}; }

// SetActive runs only on a change, so this can be called every frame; an entity that is gone is
// skipped.
void show(const Ref<Entity>& e, bool on) {
  if (Entity* p = e.get(); p && p->active_self() != on) p->SetActive(on);
}

}  // namespace

// The tighter side decides and a picture is never enlarged: 800 x 360 gives min(784 / 640, 344 /
// 400) = 0.86. The floor of 0.1 keeps sizes positive in a window smaller than the margins.
float HouseAdsView::PictureScale(Vec2 pixels) {
  const float sx = (pixels.x - 2 * kPictureMargin) / kPictureSize.x;
  const float sy = (pixels.y - 2 * kPictureMargin) / kPictureSize.y;
  return std::clamp(std::min(sx, sy), 0.1f, 1.f);
}

void HouseAdsView::LateUpdate() {
  if (const auto* canvas = entity().Get<UiCanvas>()) {
    const float s = PictureScale(canvas->pixels);
    for (const Ref<Entity>& pic : {interstitial_picture, reward_picture})
      if (Entity* e = pic.get())
        if (auto* r = e->Get<UiRect>()) r->size = kPictureSize * s;
    // The offset runs from the picture's top left corner, so centre and size shrink with the
    // picture to stay over the drawn button: at 0.86 the centre is (275.2, 300.14).
    if (Entity* e = play_again.get())
      if (auto* r = e->Get<UiRect>()) {
        r->offset = kPlayAgainCentre * s;
        r->size = kPlayAgainSize * s;
      }
  }
  // The clock moves before any state is read, so the widgets show this frame's state, not the last
  // one's.
  Ads::HouseAds& house = Ads::House();
  house.Advance(entity().world().delta_time());
  using Full = Ads::HouseAds::FullScreen;
  show(banner, house.banner_shown());
  show(interstitial, house.full_screen() == Full::interstitial);
  show(close, house.close_shown());
  show(reward, house.full_screen() == Full::rewarded_video);
  if (UiText* t = reward_text ? reward_text->Get<UiText>() : nullptr)
    t->text = "Reward in " + std::to_string(house.reward_seconds_left()) + " s";
}

HouseAdsView* EnsureHouseAdsView(World& w) {
  // A destroyed root lasts until the end of the frame, so one found in that state is passed over
  // and a new view is built.
  if (Entity* e = w.Find("HouseAds"); e && !e->destroying())
    if (auto* v = e->Get<HouseAdsView>()) return v;
  Entity* root = w.Create("HouseAds");
  root->Add<UiCanvas>()->sort_order = HouseAdsView::kSortOrder;
  auto* view = root->Add<HouseAdsView>();

  Entity* banner = widget(w, root, "Banner", {0.5f, 1}, {0.5f, 1}, {0, 0}, kBannerSize);
  picture(*banner, Ads::Type::banner);

  Entity* inter = widget(w, root, "Interstitial", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {kDimmerSize, kDimmerSize});
  inter->Add<UiImage>()->color = {0, 0, 0, 0.7f};
  Entity* inter_pic = widget(w, inter, "Picture", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, kPictureSize);
  picture(*inter_pic, Ads::Type::interstitial);
  Entity* close = widget(w, inter_pic, "Close", {1, 0}, {1, 0}, {-8, 8}, kCloseSize);
  auto* button = close->Add<UiButton>();
  button->label = "X";
  button->on_click = [] { Ads::House().Close(); };
  // Over the picture's "Play again" (drawn in the picture itself): an area that takes the press.
  Entity* again = widget(w, inter_pic, "PlayAgain", {0, 0}, {0.5f, 0.5f}, kPlayAgainCentre, kPlayAgainSize);
  again->Add<UiPointerDown>()->on_pointer_down = [] { Ads::House().PlayAgain(); };

  Entity* reward = widget(w, root, "Reward", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {kDimmerSize, kDimmerSize});
  reward->Add<UiImage>()->color = {0, 0, 0, 0.7f};
  Entity* reward_pic = widget(w, reward, "Picture", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, kPictureSize);
  picture(*reward_pic, Ads::Type::rewarded_video);
  Entity* count = widget(w, reward_pic, "Countdown", {0.5f, 1}, {0.5f, 1}, {0, -24}, {kPictureSize.x, 36});
  auto* text = count->Add<UiText>();
  text->font_size = 28;
  text->centered = true;

  view->banner = banner->ref();
  view->interstitial = inter->ref();
  view->close = close->ref();
  view->reward = reward->ref();
  view->reward_text = count->ref();
  view->interstitial_picture = inter_pic->ref();
  view->reward_picture = reward_pic->ref();
  view->play_again = again->ref();
  // The root itself stays active, because its LateUpdate is what shows these again. Close has its
  // own switch but also disappears with the interstitial above it.
  for (Entity* e : {banner, inter, close, reward}) e->SetActive(false);
  return view;
}

}  // namespace plat

// Every flow screen fits the window it is shown in, from a phone held sideways (844 × 390) to a
// large desktop window: each control (button, chooser, text field) lies inside the window, is at
// least a thumb's size, overlaps no other control and stays clear of the banner along the bottom
// edge where the screen shows one; the consent question's running text lies clear of its buttons.
#include "model/contract.h"
#include "tests/flow/flow_fixture.h"

#include "platform/gfx/widgets.h"

#include <string>
#include <vector>

using namespace plat;

namespace {

constexpr float kThumb = 44;  // pixels: the least side a thumb still hits

bool overlap(const UiPixelRect& a, const UiPixelRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

struct Control {
  std::string name;
  UiPixelRect r;
};

struct ScreensFit : flowtest::FlowTest {
  // The screen canvases as a display of `window` pixels leaves them, and a frame to lay them out.
  void show_in(Vec2 window) {
    for (const auto& e : world().entities())
      if (auto* c = e->Get<UiCanvas>()) c->pixels = window;
    run(0.1f);
  }
  std::vector<Control> controls(Vec2 window) {
    std::vector<Control> out;
    for (const auto& e : world().entities()) {
      if (!e->active_in_hierarchy() || e->destroying()) continue;
      if (e->Get<UiButton>() || e->Get<UiDropdown>() || e->Get<UiInputField>())
        out.push_back({e->name, UiScreenRect(*e, window)});
    }
    return out;
  }
  void expect_fit(Vec2 window, bool banner, const std::string& where) {
    const std::vector<Control> all = controls(window);
    EXPECT_FALSE(all.empty()) << where;
    const UiPixelRect banner_band{window.x / 2 - 364, window.y - 90, 728, 90};
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Control& c = all[i];
      SCOPED_TRACE(where + ": " + c.name);
      EXPECT_GE(c.r.x, 0);
      EXPECT_GE(c.r.y, 0);
      EXPECT_LE(c.r.x + c.r.w, window.x);
      EXPECT_LE(c.r.y + c.r.h, window.y);
      EXPECT_GE(c.r.h, kThumb);
      EXPECT_GE(c.r.w, kThumb);
      EXPECT_FALSE(banner && overlap(c.r, banner_band)) << "under the banner";
      for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(overlap(c.r, all[j].r)) << "over " << all[j].name;
    }
  }
};

const Vec2 kWindows[] = {{844, 390}, {1280, 720}, {1920, 1080}, {1024, 600}};

std::string named(Vec2 w) {
  return std::to_string(static_cast<int>(w.x)) + "x" + std::to_string(static_cast<int>(w.y));
}

TEST_F(ScreensFit, ConsentQuestionFitsWithItsTextClearOfItsButtons) {
  world().LoadScene(scene::kGDPR);
  run(0.1f);
  for (Vec2 window : kWindows) {
    show_in(window);
    expect_fit(window, false, "consent " + named(window));
    Entity* body = world().Find("mainText");
    ASSERT_NE(body, nullptr);
    const UiPixelRect text = UiScreenRect(*body, window);
    EXPECT_GE(text.y, 0);
    EXPECT_LE(text.y + text.h, window.y);
    EXPECT_GE(text.h, 120) << named(window) << ": room for the running text";
    for (const Control& c : controls(window))
      EXPECT_FALSE(overlap(text, c.r)) << named(window) << ": the text runs under " << c.name;
  }
}

TEST_F(ScreensFit, StartScreenFitsWithTheOfflineNoticeShown) {
  world().LoadScene(scene::kRoomStart);
  run(0.1f);
  Entity* notice = nullptr;  // hidden until the online button finds no internet
  for (const auto& e : world().entities())
    if (e->name == "not_InterNet") notice = e.get();
  ASSERT_NE(notice, nullptr);
  notice->SetActive(true);
  for (Vec2 window : kWindows) {
    show_in(window);
    expect_fit(window, true, "start " + named(window));
    const UiPixelRect n = UiScreenRect(*notice, window);
    for (const Control& c : controls(window))
      EXPECT_FALSE(overlap(n, c.r)) << named(window) << ": the notice covers " << c.name;
    EXPECT_LE(n.y + n.h, window.y - 90) << named(window) << ": the notice under the banner";
  }
}

TEST_F(ScreensFit, LobbyFitsWithAllFifteenRoomsAboveTheBanner) {
  world().LoadScene(scene::kRoomName);
  run(1.5f);
  ASSERT_EQ(rooms().size(), 15u);
  for (Vec2 window : kWindows) {
    show_in(window);
    expect_fit(window, true, "lobby " + named(window));
    int listed = 0;
    for (Entity* b : world().Find(kRoomListName)->children()) {
      const UiPixelRect r = UiScreenRect(*b, window);
      listed += r.y + r.h <= window.y - 90 ? 1 : 0;
      // The name and the count side by side inside the button.
      const UiPixelRect name = UiScreenRect(*b->child(0), window), count = UiScreenRect(*b->child(1), window);
      EXPECT_FALSE(overlap(name, count)) << named(window) << ": " << b->child(0)->Get<UiText>()->text;
      EXPECT_GE(name.x, r.x);
      EXPECT_LE(count.x + count.w, r.x + r.w);
    }
    EXPECT_EQ(listed, 15) << named(window);
  }
}

// After a failed attempt the connecting panel holds its title, the reason and the retry button,
// one under the other, inside the panel and clear of the other controls.
TEST_F(ScreensFit, LobbyAfterAFailureFitsItsRetryInsideTheConnectingPanel) {
  refuse_first(1000);
  world().LoadScene(scene::kRoomName);
  run(0.5f);  // before the lobby's own retry, due from 0.75 s on
  ConnectLobby* l = lobby();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->btn_retry->active_in_hierarchy());
  for (Vec2 window : kWindows) {
    show_in(window);
    expect_fit(window, true, "failed lobby " + named(window));
    const UiPixelRect panel = UiScreenRect(*l->panel_connecting, window), retry = UiScreenRect(*l->btn_retry, window);
    const UiPixelRect title = UiScreenRect(l->title_connecting->entity(), window);
    const UiPixelRect why = UiScreenRect(l->text_connecting->entity(), window);
    SCOPED_TRACE(named(window));
    for (const UiPixelRect& r : {title, why, retry}) {
      EXPECT_GE(r.y, panel.y);
      EXPECT_LE(r.y + r.h, panel.y + panel.h);
    }
    EXPECT_LE(title.y + title.h, why.y);
    EXPECT_LE(why.y + why.h, retry.y);
  }
}

}  // namespace

/*
 * Drives the popup through an AppHarness whose in-memory desktop records windows, tray state,
 * registered shortcuts and a fake clock. The fixture starts the harness before each test. Its
 * helpers read the popup window's visibility and send raw tray events, defaulting to the item
 * rectangle tray_at(1000, 48). Each test sends tray clicks, focus losses, shortcut presses or
 * commands, then checks visibility, geometry and published states. Tests that show the popup more
 * than once move the clock between attempts, because a trigger soon after a focus-loss hide is
 * ignored.
 */
#include "shell/popup.hpp"

#include <gtest/gtest.h>

#include "support/app_harness.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

using testing::AppHarness;
using testing::eventually;
using testing::tray_at;

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_.start(); }

  TestDesktop& desktop() { return harness_.desktop(); }
  bool popup_visible() { return desktop().window("popup")->visible; }
  // Builds the tray event in the order kind, rectangle, button, state, so a press and a release
  // can be sent separately instead of through click_tray.
  void tray(TrayEventKind kind, MouseButton button, ButtonState state,
            const PhysicalRect& rect = tray_at(1000, 48)) {
    desktop().tray_event({kind, rect, button, state});
  }

  AppHarness harness_;
};

TEST_F(PopupTest, ALeftClickTogglesOnReleaseUnderTheTrayItem) {
  tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Down);
  EXPECT_FALSE(popup_visible()) << "the press alone does nothing";
  // The press already records the item's rectangle with the positioner, even though the popup
  // stays hidden.
  EXPECT_EQ(desktop().positioner().tray_rect(), tray_at(1000, 48));

  tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
  const auto popup = desktop().window("popup");
  EXPECT_TRUE(popup->visible);
  EXPECT_TRUE(popup->focused);
  // 370 × 600 points at scale 2, centred on the item and hanging from its lower edge.
  EXPECT_EQ(popup->outer_size, (PhysicalSize{740, 1200}));
  // Worked numbers: the popup is 740 pixels wide, so its centre is at 652 + 370 = 1022, which is
  // where the item's centre lies; its top at y 48 is the item's lower edge.
  EXPECT_EQ(popup->position, (PhysicalPosition{652, 48}));

  // The popup keeps the focus here, so the next release finds it shown and hides it.
  desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
  EXPECT_FALSE(popup_visible());
}

TEST_F(PopupTest, OnlyTheLeftButtonsReleaseToggles) {
  desktop().click_tray(MouseButton::Right, tray_at(500, 20));
  EXPECT_FALSE(popup_visible());
  EXPECT_EQ(desktop().tray("main")->menu_openings, 1) << "the right button opens the menu";
  // The middle button neither toggles the popup nor opens the menu.
  desktop().click_tray(MouseButton::Middle, tray_at(600, 20));
  // These event kinds arrive with the left button released, but none of them is a click, so none
  // of them toggles.
  for (const auto kind : {TrayEventKind::Enter, TrayEventKind::Move, TrayEventKind::Leave}) {
    tray(kind, MouseButton::Left, ButtonState::Up, tray_at(700, 20));
  }
  EXPECT_FALSE(popup_visible());
  EXPECT_EQ(desktop().tray("main")->menu_openings, 1);
  // Every one of them recorded where the item is.
  EXPECT_EQ(desktop().positioner().tray_rect(), tray_at(700, 20));
}

TEST_F(PopupTest, ADoubleClickChangesNothing) {
  desktop().double_click_tray(tray_at(1000, 48));
  EXPECT_FALSE(popup_visible());
  // A double click does not even record the item's rectangle, so the positioner still has none.
  EXPECT_FALSE(desktop().positioner().tray_rect());
}

TEST_F(PopupTest, ATriggerRightAfterFocusLossShowsNothing) {
  struct Case {
    std::int64_t after_ms;
    bool shows;
  };
  // The cases bracket the boundary: a click 299 ms after the hide is swallowed, while one at
  // exactly 300 ms or later shows the popup.
  for (const auto& [after_ms, shows] : {Case{299, false}, Case{300, true}, Case{5000, true}}) {
    desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
    ASSERT_TRUE(popup_visible());
    desktop().lose_focus("popup");
    ASSERT_FALSE(popup_visible()) << "focus loss hides the popup";
    // The hide time is stamped with the fake clock's current value at the moment focus is lost.
    EXPECT_EQ(harness_.app().last_hide_ms.load(),
              static_cast<std::uint64_t>(harness_.clock().now()));

    harness_.clock().advance(after_ms);
    desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
    EXPECT_EQ(popup_visible(), shows) << after_ms << " ms after the hide";
    if (popup_visible()) {
      desktop().click_tray(MouseButton::Left, tray_at(1000, 48));  // hidden again
    }
    // Each round ends hidden, settled and 1000 ms later, so the next round's first click is well
    // clear of the 300 ms window.
    harness_.settle();
    harness_.clock().advance(1000);
  }
}

TEST_F(PopupTest, AClockGoneBackCountsAsNoTimeSinceTheHide) {
  desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
  desktop().lose_focus("popup");
  // Moving the clock back 60 s puts "now" before the hide; the elapsed time is taken as zero,
  // which is inside the window.
  harness_.clock().advance(-60'000);
  desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
  EXPECT_FALSE(popup_visible());
}

TEST_F(PopupTest, TheShortcutTogglesOnPressOnly) {
  // Exactly one shortcut is registered after startup.
  ASSERT_EQ(desktop().registered_shortcuts(), std::vector{toggle_shortcut()});
  desktop().press_shortcut(toggle_shortcut());
  EXPECT_TRUE(popup_visible());
  // No tray event yet: the popup shows where the hidden window was.
  EXPECT_EQ(desktop().window("popup")->position, (PhysicalPosition{0, 0}));
  // A release is ignored, so press then release leaves the popup shown.
  desktop().release_shortcut(toggle_shortcut());
  EXPECT_TRUE(popup_visible());
  desktop().press_shortcut(toggle_shortcut());
  EXPECT_FALSE(popup_visible());
}

TEST_F(PopupTest, TheShortcutDoesNothingWhileItIsOff) {
  // Turning the setting off removes the registration.
  set_shortcut(harness_.app(), false);
  EXPECT_TRUE(desktop().registered_shortcuts().empty());
  desktop().press_shortcut(toggle_shortcut());
  EXPECT_FALSE(popup_visible());
  // Setting it again twice leaves one registration.
  set_shortcut(harness_.app(), true);
  set_shortcut(harness_.app(), true);
  EXPECT_EQ(desktop().registered_shortcuts().size(), 1u);
  desktop().press_shortcut(toggle_shortcut());
  EXPECT_TRUE(popup_visible());
}

TEST_F(PopupTest, EachShowingPublishesOnce) {
  // Hiding publishes nothing, so the count of published states grows by one per showing: 1, 2,
  // then 3.
  for (int showing = 1; showing <= 3; ++showing) {
    desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
    harness_.settle();
    EXPECT_EQ(harness_.popup_states().size(), static_cast<std::size_t>(showing));
    desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
    harness_.settle();
    EXPECT_EQ(harness_.popup_states().size(), static_cast<std::size_t>(showing)) << "hiding";
    harness_.clock().advance(1000);
  }
}

TEST_F(PopupTest, ASecondInstanceTogglesLikeAClickOnAnotherThread) {
  // The call comes from another thread and is joined before the check, so the toggle has already
  // taken effect when visibility is read.
  std::thread([&] { on_second_instance(harness_.app()); }).join();
  EXPECT_TRUE(popup_visible());
  harness_.settle();
  EXPECT_EQ(harness_.popup_states().size(), 1u);
}

TEST_F(PopupTest, HidePopupAnswersNull) {
  desktop().click_tray(MouseButton::Left, tray_at(1000, 48));
  // The command answers with success and a JSON null, and it hides the popup.
  const auto answer = harness_.invoke("hide_popup");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(popup_visible());
}

}  // namespace
}  // namespace velmora

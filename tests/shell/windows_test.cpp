#include "shell/windows.hpp"

#include <gtest/gtest.h>

#include "support/app_harness.hpp"

namespace velmora {
namespace {

using testing::AppHarness;
using testing::eventually;
using testing::tray_at;

HeadlessOptions with_monitor(std::optional<Monitor> monitor) {
  HeadlessOptions options;
  options.primary_monitor = monitor;
  return options;
}

TEST(FloatingWidget, SitsNearTheTopRightOfThePrimaryScreen) {
  struct Case {
    std::optional<Monitor> monitor;
    double left;
  };
  for (const auto& [monitor, left] : std::vector<Case>{
           {Monitor{{2880, 1800}, 2}, 1174},  // 1440 points wide
           {Monitor{{1920, 1080}, 1}, 1654},
           {Monitor{{532, 400}, 2}, 60},  // 266 points: the edge would be at 0
           {Monitor{{266, 300}, 1}, 60},
           {Monitor{{300, 300}, 1}, 34},
           {std::nullopt, 60},  // no monitor to ask
       }) {
    AppHarness harness(with_monitor(monitor));
    harness.start();
    set_floating(harness.app(), true);
    const auto widget = harness.desktop().window("float");
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->options.position, (LogicalPosition{left, 48}));
    EXPECT_EQ(widget->options.page, "float.html");
    EXPECT_EQ(widget->options.title, "Velmora");
    EXPECT_EQ(widget->options.inner_size, (LogicalSize{250, 120}));
    EXPECT_FALSE(widget->options.resizable);
    EXPECT_TRUE(widget->options.transparent);
    EXPECT_FALSE(widget->options.decorations);
    EXPECT_TRUE(widget->options.always_on_top);
  }
}

TEST(FloatingWidget, OpensOnceAndClosesOnlyWhenOpen) {
  AppHarness harness;
  harness.start();
  set_floating(harness.app(), false);
  EXPECT_FALSE(harness.desktop().window("float"));
  set_floating(harness.app(), true);
  const auto first = harness.desktop().window("float");
  set_floating(harness.app(), true);
  EXPECT_EQ(harness.desktop().window_labels(), (std::vector<std::string>{"float", "popup"}));
  EXPECT_EQ(harness.desktop().window("float")->position, first->position);
  set_floating(harness.app(), false);
  EXPECT_EQ(harness.desktop().window_labels(), std::vector<std::string>{"popup"});
}

// Both are above all other windows; the one the user works in stays above the other.
TEST(FloatingWidget, OpensBelowTheShownPopupWithoutTakingItsFocus) {
  AppHarness harness;
  harness.start();
  auto& desktop = harness.desktop();
  desktop.click_tray(MouseButton::Left, tray_at(1000, 48));
  ASSERT_TRUE(desktop.window("popup")->visible);
  set_floating(harness.app(), true);
  ASSERT_TRUE(desktop.window("float"));
  EXPECT_GT(desktop.window("popup")->stacking, desktop.window("float")->stacking);
  EXPECT_TRUE(desktop.window("popup")->focused);

  // A hidden popup stays hidden, below the widget opened after it.
  set_floating(harness.app(), false);
  desktop.click_tray(MouseButton::Left, tray_at(1000, 48));
  ASSERT_FALSE(desktop.window("popup")->visible);
  set_floating(harness.app(), true);
  EXPECT_FALSE(desktop.window("popup")->visible);
  EXPECT_LT(desktop.window("popup")->stacking, desktop.window("float")->stacking);
}

TEST(GuideWindow, MakesTheApplicationRegularWhileItIsOpen) {
  AppHarness harness;
  harness.start();
  auto& desktop = harness.desktop();
  desktop.click_tray(MouseButton::Left, tray_at(1000, 48));
  ASSERT_TRUE(desktop.window("popup")->visible);

  const auto answer = harness.invoke("open_guide");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(desktop.window("popup")->visible);
  EXPECT_EQ(desktop.activation_policy(), ActivationPolicy::Regular);
  const auto guide = desktop.window("guide");
  ASSERT_TRUE(guide);
  EXPECT_TRUE(guide->visible);
  EXPECT_TRUE(guide->focused);
  EXPECT_EQ(guide->options.page, "huong-dan.html");
  EXPECT_EQ(guide->options.title, "Hướng dẫn — Velmora");
  EXPECT_EQ(guide->options.inner_size, (LogicalSize{760, 840}));
  EXPECT_EQ(guide->options.min_inner_size, (LogicalSize{480, 500}));
  EXPECT_TRUE(guide->options.resizable);

  // Pressed again while the guide is open (and has lost the focus): brought to the front.
  desktop.lose_focus("guide");
  ASSERT_TRUE(harness.invoke("open_guide").ok());
  EXPECT_TRUE(desktop.window("guide")->focused);
  EXPECT_EQ(desktop.window_labels(), (std::vector<std::string>{"guide", "popup"}));

  // The user closes it: back to a tray-only application, which keeps running.
  ASSERT_TRUE(desktop.close_window("guide").ok());
  harness.settle();
  EXPECT_EQ(desktop.activation_policy(), ActivationPolicy::Accessory);
  EXPECT_EQ(desktop.activation_policy_changes(),
            (std::vector{ActivationPolicy::Accessory, ActivationPolicy::Regular,
                         ActivationPolicy::Regular, ActivationPolicy::Accessory}));
  harness.clock().advance(1000);  // past the guard of the hide that opening the guide made
  desktop.click_tray(MouseButton::Left, tray_at(1000, 48));
  EXPECT_TRUE(desktop.window("popup")->visible);

  // A later press makes a new guide window.
  ASSERT_TRUE(harness.invoke("open_guide").ok());
  EXPECT_TRUE(desktop.window("guide"));
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace velmora

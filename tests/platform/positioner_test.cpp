#include "platform/positioner.hpp"

#include <gtest/gtest.h>

#include "support/test_desktop.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

struct PlacementCase {
  PhysicalRect tray;
  PhysicalSize window;
  PhysicalPosition expected;
};

class TrayCentre : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TrayCentre, CentresUnderOrAboveTheItem) {
  const auto& c = GetParam();
  EXPECT_EQ(tray_center_position(c.tray, c.window), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, TrayCentre,
    ::testing::Values(
        // A panel at the top: the window cannot fit above, so its top meets the item's edge.
        PlacementCase{{{1000, 48}, {44, 44}}, {740, 1200}, {652, 48}},
        // Odd widths: each half is truncated on its own.
        PlacementCase{{{1001, 30}, {45, 30}}, {741, 1200}, {653, 30}},
        // A panel at the bottom: the window sits above the item.
        PlacementCase{{{2000, 2100}, {44, 44}}, {740, 1200}, {1652, 900}},
        // Exactly fitting above counts as fitting.
        PlacementCase{{{0, 1200}, {44, 44}}, {740, 1200}, {-348, 0}}));

struct WorkAreaCase {
  PhysicalRect tray;
  PhysicalRect area;
  PhysicalPosition expected;
};

class TrayInWorkArea : public ::testing::TestWithParam<WorkAreaCase> {};

TEST_P(TrayInWorkArea, KeepsTheWholeWindowInside) {
  const auto& c = GetParam();
  EXPECT_EQ(tray_position_in(c.tray, {370, 600}, c.area), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, TrayInWorkArea,
    ::testing::Values(
        // A top panel: centred under the item while it fits.
        WorkAreaCase{{{640, 30}, {0, 0}}, {{0, 30}, {1280, 770}}, {455, 30}},
        // Near the right edge: pushed left until its right edge meets the screen's.
        WorkAreaCase{{{1250, 24}, {0, 0}}, {{0, 0}, {1280, 800}}, {910, 24}},
        // Near the left edge, at the very corner.
        WorkAreaCase{{{0, 0}, {0, 0}}, {{0, 0}, {1280, 800}}, {0, 0}},
        // A bottom panel: above the item.
        WorkAreaCase{{{1279, 776}, {24, 24}}, {{0, 0}, {1280, 776}}, {910, 176}},
        // The lower half of a short screen: above, then down to the top of the area.
        WorkAreaCase{{{640, 500}, {0, 0}}, {{0, 0}, {1280, 800}}, {455, 0}},
        // Below a top panel on a second monitor under the first: below the item, on that
        // monitor, where the screen-wide rule would put it above, on the first.
        WorkAreaCase{{{1500, 830}, {0, 0}}, {{1280, 800}, {1920, 1080}}, {1315, 830}},
        // A window taller than the area keeps its top edge inside.
        WorkAreaCase{{{100, 10}, {0, 0}}, {{0, 0}, {800, 500}}, {0, 0}},
        // A monitor left of the primary one, at negative coordinates.
        WorkAreaCase{{{-10, 20}, {0, 0}}, {{-1280, 0}, {1280, 800}}, {-370, 20}}));

TEST(WindowPositioner, CannotPlaceBeforeTheTrayIsKnown) {
  TestDesktop desktop;
  WindowPositioner positioner(desktop);
  EXPECT_FALSE(positioner.tray_rect());
  EXPECT_FALSE(positioner.move_to_tray_center("popup").ok());
}

}  // namespace
}  // namespace velmora

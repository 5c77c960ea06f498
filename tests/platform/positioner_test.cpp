#include "platform/positioner.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_framework.hpp"

namespace velmora {
namespace {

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

TEST(WindowPositioner, CannotPlaceBeforeTheTrayIsKnown) {
  HeadlessFramework desktop;
  WindowPositioner positioner(desktop);
  EXPECT_FALSE(positioner.tray_rect());
  EXPECT_FALSE(positioner.move_to_tray_center("popup").ok());
}

}  // namespace
}  // namespace velmora

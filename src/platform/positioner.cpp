/*
 * Computes where a window opens next to the tray item, and moves it there through the framework.
 * move_to_tray_center reads the last recorded tray rectangle, then asks for the window's outer
 * size. It uses the work-area placement when the framework names an area and the plain centring
 * otherwise.
 */
#include "platform/positioner.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/framework.hpp"

namespace velmora {

PhysicalPosition tray_center_position(const PhysicalRect& tray, const PhysicalSize& window) {
  // Sums are taken in 64 bits before being narrowed back to the 32-bit position.
  const std::int64_t x = tray.position.x;
  const std::int64_t y = tray.position.y;
  const std::int64_t left = x + tray.size.width / 2 - window.width / 2;
  const std::int64_t above = y - window.height;
  const std::int64_t top = above < 0 ? y : above;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

PhysicalPosition tray_position_in(const PhysicalRect& tray, const PhysicalSize& window,
                                  const PhysicalRect& area) {
  const std::int64_t area_left = area.position.x;
  const std::int64_t area_top = area.position.y;
  const std::int64_t area_right = area_left + area.size.width;
  const std::int64_t area_bottom = area_top + area.size.height;
  const std::int64_t x = tray.position.x;
  const std::int64_t y = tray.position.y;
  std::int64_t left = x + tray.size.width / 2 - window.width / 2;
  // With an area top of 0 and height 1000, an item at y 10 gives 20 < 1000, so top is 10; an item
  // at y 980 gives top 980 minus the window height.
  std::int64_t top = 2 * (y - area_top) < area.size.height ? y : y - window.height;
  // The upper bound is applied first and the lower bound last, so a window wider or taller than
  // the area keeps its left or top edge at the area's edge.
  left = std::max(area_left, std::min<std::int64_t>(left, area_right - window.width));
  top = std::max(area_top, std::min<std::int64_t>(top, area_bottom - window.height));
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

void WindowPositioner::set_tray_rect(const PhysicalRect& rect) {
  std::lock_guard hold(mutex_);
  tray_rect_ = rect;
}

std::optional<PhysicalRect> WindowPositioner::tray_rect() const {
  std::lock_guard hold(mutex_);
  return tray_rect_;
}

Status WindowPositioner::move_to_tray_center(std::string_view label) {
  const auto tray = tray_rect();
  if (!tray) {
    return fail("the tray item's position is not known yet");
  }
  auto size = framework_.window_outer_size(label);
  if (!size) {
    return size.error();
  }
  const auto area = framework_.work_area_at(tray->position);
  // A failed query and an answer of no area both fall back to the unclamped position.
  const PhysicalPosition position = area.ok() && *area ? tray_position_in(*tray, *size, **area)
                                                       : tray_center_position(*tray, *size);
  return framework_.move_window(label, position);
}

}  // namespace velmora

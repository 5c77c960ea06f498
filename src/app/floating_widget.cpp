/*
 * Sizes the floating widget window for the accounts with usage. It counts the cells in a snapshot
 * and fits them into as few rows as the work area's width allows. It converts logical points to
 * device pixels with the monitor's scale. It then resizes and moves the window in one main-thread
 * step, keeping the right edge and staying inside the work area, and raises a shown popup above
 * the widget.
 */
#include "app/floating_widget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bundle/identity.hpp"

namespace velmora {

namespace {

using namespace widget_layout;

// Border and side padding at both ends, cells, and gaps between them; 0 cells count as 1. For
// example, 3 cells give 2*16 + 3*82 + 2*14 = 306.
double row_width(std::size_t cells) {
  const auto count = static_cast<double>(std::max<std::size_t>(cells, 1));
  return 2 * (kBorder + kSidePadding) + count * kCellWidth + (count - 1) * kGap;
}

std::int64_t to_device(double points, double scale) {
  return std::llround(points * scale);
}

// Moves [start, start + length) into [low, high) as little as it can; to `low` when it is too
// long to fit.
std::int64_t clamp_into(std::int64_t start, std::int64_t length, std::int64_t low,
                        std::int64_t high) {
  // E.g. start 900, length 200 and range [0, 1000) give 800; when high - length falls below low,
  // low wins.
  return std::max(low, std::min(start, high - length));
}

}  // namespace

std::size_t widget_cell_count(const StateSnapshot& state) {
  const auto accounts = state.find("accounts");
  if (accounts == state.end() || !accounts->is_array()) {
    return 0;
  }
  return static_cast<std::size_t>(
      std::count_if(accounts->begin(), accounts->end(), [](const Json& account) {
        const auto usage = account.find("usage");
        return account.is_object() && usage != account.end() && usage->is_object();
      }));
}

LogicalSize widget_size(std::size_t cells, double max_width) {
  // Adds cells to a row while one more still fits; fitting stays at least 1 even when one cell is
  // wider than max_width.
  std::size_t fitting = 1;
  while (fitting < cells && row_width(fitting + 1) <= max_width) {
    ++fitting;
  }
  // E.g. 5 cells with max_width 350: 3 fit, so rows = 2 and columns = 3, giving 306 by 226; with
  // no cells the result is 250 by 120.
  const std::size_t rows = cells == 0 ? 1 : (cells + fitting - 1) / fitting;
  const std::size_t columns = cells == 0 ? 0 : (cells + rows - 1) / rows;
  const auto row_count = static_cast<double>(rows);
  return {std::max(kMinWidth, row_width(columns)),
          2 * (kBorder + kEndPadding) + row_count * kRowHeight + (row_count - 1) * kGap};
}

void fit_floating_widget(Framework& framework, const StateSnapshot& state) {
  if (!framework.has_window(kFloatLabel)) {
    return;
  }
  const auto position = framework.window_outer_position(kFloatLabel);
  const auto outer = framework.window_outer_size(kFloatLabel);
  if (!position || !outer) {
    return;
  }
  const auto monitor = framework.primary_monitor(kFloatLabel);
  // Falls back to 1 when no monitor is known or its scale factor is not positive.
  const double scale =
      monitor && *monitor && (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1;
  const std::int64_t left = position->x;
  const std::int64_t top = position->y;
  const std::int64_t right = left + outer->width;
  // The work area is looked up at the widget's centre point.
  const auto area = framework.work_area_at({static_cast<std::int32_t>(left + outer->width / 2),
                                            static_cast<std::int32_t>(top + outer->height / 2)});
  const bool bounded = area.ok() && area->has_value();
  // The work area's width in logical points, less the margin on both sides; without a work area
  // rows are unbounded, so all cells go in one row.
  const double max_width = bounded ? (*area)->size.width / scale - 2 * kWidgetScreenMargin
                                   : std::numeric_limits<double>::infinity();

  const LogicalSize size = widget_size(widget_cell_count(state), max_width);
  const std::int64_t width = to_device(size.width, scale);
  const std::int64_t height = to_device(size.height, scale);
  if (width == outer->width && height == outer->height) {
    return;  // a widget of the right size stays wherever it is
  }
  // Keeps the right edge: the new left edge is the old right edge minus the new width.
  std::int64_t new_left = right - width;
  std::int64_t new_top = top;
  if (bounded) {
    const PhysicalRect& work = **area;
    new_left = clamp_into(new_left, width, work.position.x, work.position.x + work.size.width);
    new_top = clamp_into(new_top, height, work.position.y, work.position.y + work.size.height);
  }
  // All in one turn of the main loop, so the widget never shows at its new size in the old
  // place, nor over the popup.
  framework.run_on_main_thread([&] {
    (void)framework.set_window_inner_size(kFloatLabel, size);
    (void)framework.move_window(
        kFloatLabel, {static_cast<std::int32_t>(new_left), static_cast<std::int32_t>(new_top)});
    // Raised after the resize and move, so the popup is stacked above the widget that just
    // changed.
    keep_popup_above_widget(framework);
  });
}

void keep_popup_above_widget(Framework& framework) {
  const auto shown = framework.is_window_visible(kPopupLabel);
  // Raises the popup only when the visibility query succeeds and reports it shown; a failed raise
  // is ignored.
  if (shown.ok() && *shown) {
    (void)framework.raise_window(kPopupLabel);
  }
}

}  // namespace velmora

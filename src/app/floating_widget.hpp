#pragma once

#include <cstddef>

#include "app/snapshot.hpp"
#include "platform/framework.hpp"

namespace velmora {

// The floating widget's page (float.html) shows one cell per account with usage, in rows of
// equal cells; its style sheet gives these same lengths, in CSS pixels, as custom properties
// of its root, and the window is sized from them.
namespace widget_layout {
inline constexpr double kCellWidth = 82;    // the widest caption
inline constexpr double kRowHeight = 92;    // a ring, a caption and a weekly line
inline constexpr double kGap = 14;          // between two cells and between two rows
inline constexpr double kSidePadding = 15;  // left and right of the cells
inline constexpr double kEndPadding = 13;   // above and below them
inline constexpr double kBorder = 1;        // the glass's edge, inside the window
inline constexpr double kMinWidth = 250;
}  // namespace widget_layout

// Where the widget opens: its right edge this far from the primary screen's right edge and its
// top this far from the screen's top, in logical points; at this left edge when the screen
// cannot say. A widget that grows keeps that margin to the edges of the work area.
inline constexpr double kWidgetScreenMargin = 16;
inline constexpr double kWidgetTop = 48;
inline constexpr double kWidgetFallbackLeft = 60;

// The number of cells the widget shows for a snapshot: its accounts that have a usage view.
std::size_t widget_cell_count(const StateSnapshot& state);

// The widget's inner size for `cells` cells when no row may be wider than `max_width`: one row
// while it fits, else the fewest rows that do, the cells spread evenly over them. Never
// narrower than kMinWidth; one row is 120 high.
LogicalSize widget_size(std::size_t cells, double max_width);

// Sizes the open floating widget for the snapshot's cells. A widget that changes size keeps its
// right edge where it is, unless that would take it out of the work area, which it stays
// inside. Does nothing without the widget or when its size stays; failures are ignored.
void fit_floating_widget(Framework& framework, const StateSnapshot& state);

// Raises the popup while it is shown. The popup and the widget are both above all other windows,
// where the one stacked last covers the other: a widget that appears or grows while the user
// works in the popup goes below it.
void keep_popup_above_widget(Framework& framework);

}  // namespace velmora

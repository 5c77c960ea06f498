#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/geometry.hpp"

namespace velmora {

class Framework;

// The tray-centre position of a window of outer size `window` under the tray item at `tray`:
// centred on the item, with its top edge at the item's lower edge when the item is too near the
// top of the screen for the window to fit above it, and above the item otherwise.
PhysicalPosition tray_center_position(const PhysicalRect& tray, const PhysicalSize& window);

// The tray-centre position kept on the desktop: the window opens below the item when the item
// lies in the upper half of the work area `area` (a top panel) and above it otherwise (a bottom
// panel), and is then pushed inside the area, left and top edges first when it is too big.
PhysicalPosition tray_position_in(const PhysicalRect& tray, const PhysicalSize& window,
                                  const PhysicalRect& area);

// Places windows by the tray item. It keeps the item's last rectangle, which the tray handler
// records on the main thread and the popup reads on any thread.
class WindowPositioner {
 public:
  explicit WindowPositioner(Framework& framework) : framework_(framework) {}

  void set_tray_rect(const PhysicalRect& rect);
  std::optional<PhysicalRect> tray_rect() const;

  // Moves the window to the tray-centre position, kept inside the work area of the monitor that
  // holds the item when the desktop names one. Fails when no tray rectangle has been recorded
  // yet, or when the window's size cannot be had or the move fails.
  Status move_to_tray_center(std::string_view label);

 private:
  Framework& framework_;
  mutable std::mutex mutex_;
  std::optional<PhysicalRect> tray_rect_;
};

}  // namespace velmora

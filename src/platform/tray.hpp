#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"

namespace velmora {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

// A mouse event on the tray item. `rect` is where the item is on the screen; `button` and
// `state` mean something only for a click.
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  PhysicalRect rect;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// Both handlers run on the main thread.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

struct TrayOptions {
  std::string id;
  std::string_view icon_png;      // PNG bytes that outlive the tray item
  bool icon_as_template = false;  // the system tints the icon to suit the panel
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
};

}  // namespace velmora

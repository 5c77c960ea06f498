#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/geometry.hpp"

namespace velmora {

// A web-view window made in code: its label names it for every later call, and no two open
// windows share a label. Options not given keep the framework's defaults.
struct WindowOptions {
  std::string label;
  std::string page;  // a path of the embedded web files, e.g. "float.html"
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;  // none: the system places the window
  bool visible = true;
  bool focus = true;  // takes the keyboard focus when shown
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// The window events the application reacts to; others never reach it.
enum class WindowEvent { Focused, Unfocused, Destroyed };

// Runs on the main thread.
using WindowEventHandler = std::function<void(WindowEvent)>;

}  // namespace velmora

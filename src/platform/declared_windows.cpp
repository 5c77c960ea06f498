/*
 * Copies a declared window's configuration into its creation options, with an empty title when
 * none is given.
 */
#include "platform/declared_windows.hpp"

namespace velmora {

WindowOptions window_options_from_config(const WindowConfig& config) {
  WindowOptions options;
  options.label = config.label;
  options.page = config.url;
  options.title = config.title.value_or("");
  options.inner_size = {config.width, config.height};
  // A minimum size is set only when both width and height are given; one alone is ignored.
  if (config.min_width && config.min_height) {
    options.min_inner_size = LogicalSize{*config.min_width, *config.min_height};
  }
  // A position is used only with both coordinates and when centring is off.
  if (config.x && config.y && !config.center) {
    options.position = LogicalPosition{*config.x, *config.y};
  }
  options.visible = config.visible;
  options.focus = config.focus;
  options.resizable = config.resizable;
  options.decorations = config.decorations;
  options.transparent = config.transparent;
  options.always_on_top = config.always_on_top;
  options.skip_taskbar = config.skip_taskbar;
  return options;
}

}  // namespace velmora

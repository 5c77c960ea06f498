#pragma once

#include "bundle/bundle_config.hpp"
#include "platform/window.hpp"

namespace velmora {

// The options a window declared in the configuration is created with.
WindowOptions window_options_from_config(const WindowConfig& config);

}  // namespace velmora

#pragma once

#include <string>

#include "base/result.hpp"

namespace velmora {

// Hands an address to the desktop's opener (`xdg-open`, found through PATH) and returns once it
// has started, without waiting for it. Fails with the system's error when it cannot be started.
Status open_url(const std::string& address);

}  // namespace velmora

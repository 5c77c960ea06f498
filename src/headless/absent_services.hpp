#pragma once

#include <memory>

#include "platform/services.hpp"

namespace velmora {

// The services of a desktop that has none: each call fails and says which service is missing.
// The in-memory desktop uses them where it is given no others.
std::unique_ptr<Notifier> absent_notifier();
std::unique_ptr<LaunchAtLogin> absent_launch_at_login();
std::unique_ptr<GlobalShortcuts> absent_shortcuts();

}  // namespace velmora

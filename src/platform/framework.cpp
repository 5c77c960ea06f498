/*
 * Gives each framework service a readable name for messages.
 */
#include "platform/framework.hpp"

namespace velmora {

std::string_view service_name(Service service) {
  switch (service) {
    case Service::SingleInstance:
      return "single-instance guard";
    case Service::WindowPositioner:
      return "window positioner";
    case Service::LaunchAtLogin:
      return "launch at login";
    case Service::Notifications:
      return "notifications";
    case Service::Updater:
      return "self-updater";
    case Service::GlobalShortcut:
      return "global shortcut";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown service";
}

}  // namespace velmora

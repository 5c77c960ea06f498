#pragma once

#include <vector>

#include "bundle/access_control.hpp"

namespace velmora {

// The permission manifests of the framework's core facilities and of the plugins the
// application registers. Each command C has "allow-C'" and "deny-C'" (C' is C with "-" for
// "_"); the default sets list what a facility considers safe for any page.
AclManifestTable builtin_acl_manifests();

// What the application's pages may call: the popup, the floating widget and the guide get the
// core defaults, window dragging, notifications and the updater.
std::vector<Capability> app_capabilities();

}  // namespace velmora

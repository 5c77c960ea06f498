#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "config/access_control.hpp"
#include "config/app_configuration.hpp"
#include "config/asset_table.hpp"
#include "config/icons.hpp"

namespace velmora {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Scripts every page receives before its own, in order of injection. Their text is the platform
// backend's, since it owns the transport between page and native code.
enum class GlobalBridgeScript {
  // Defines the global bridge object, window.__VELMORA__, with `invoke` and `listen`.
  CoreBridge,
};

// The name of the global bridge object the pages call.
inline constexpr std::string_view kBridgeGlobalObject = "__VELMORA__";

// Everything the application is built from that is fixed at build time. Built once at start-up;
// read-only afterwards, from any thread.
struct AppContext {
  AppConfiguration config;
  AssetTable assets;
  RgbaImage default_window_icon;
  std::vector<PngImage> application_icon;
  PackageInfo package_info;
  AccessControlTables access_control;
  std::vector<GlobalBridgeScript> global_bridge_scripts;
};

// The stack of the thread that builds the context, so that the builder never depends on how
// much stack the main thread has left.
inline constexpr std::size_t kAppContextStackBytes = std::size_t{8} * 1024 * 1024;

// Builds the context around the given web files (normally embedded_web_files()).
Result<AppContext> build_app_context(const AssetTable& assets);

// The same, on a thread of its own with a stack of kAppContextStackBytes; the caller waits.
Result<AppContext> build_app_context_on_own_thread(const AssetTable& assets);

}  // namespace velmora

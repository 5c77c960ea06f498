#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "bundle/access_control.hpp"
#include "bundle/asset_table.hpp"
#include "bundle/bundle_config.hpp"
#include "bundle/icons.hpp"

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
struct Bundle {
  BundleConfig config;
  AssetTable assets;
  RgbaImage default_window_icon;
  std::vector<PngImage> application_icon;
  PackageInfo package_info;
  AccessControlTables access_control;
  std::vector<GlobalBridgeScript> global_bridge_scripts;
};

// The stack of the thread that builds the bundle, so that the builder never depends on how
// much stack the main thread has left.
inline constexpr std::size_t kBundleStackBytes = std::size_t{8} * 1024 * 1024;

// Builds the bundle around the given web files (normally embedded_web_files()).
Result<Bundle> build_bundle(const AssetTable& assets);

// The same, on a thread of its own with a stack of kBundleStackBytes; the caller waits.
Result<Bundle> build_bundle_on_own_thread(const AssetTable& assets);

}  // namespace velmora

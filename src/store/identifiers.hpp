#pragma once

#include <string_view>

namespace velmora {

// The application's reverse-domain identifier: it names the data directory and is the
// identifier of the embedded configuration.
inline constexpr std::string_view kAppIdentifier = "app.velmora.Velmora";

// The identifier an earlier release kept the same files under; its folder is migrated from.
inline constexpr std::string_view kLegacyAppIdentifier = "com.korvatin.desktop";

}  // namespace velmora

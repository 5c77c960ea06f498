#pragma once

#include <string_view>

#include "bundle/package_version.hpp"  // kVersionText

namespace velmora {

// Who the application is.
inline constexpr std::string_view kProductName = "Korvatin";
inline constexpr std::string_view kPackageName = "korvatin";
// The reverse-domain identifier: it names the data directory, the session-bus name and the
// desktop entry.
inline constexpr std::string_view kAppIdentifier = "app.velmora.Velmora";

// The identifier an earlier release kept the same files under; its folder is migrated from.
inline constexpr std::string_view kLegacyAppIdentifier = "com.korvatin.desktop";

// The name the user sees: the popup's title among others.
inline constexpr std::string_view kDisplayName = "Velmora";

// The labels of the windows the configuration declares; the shell shows and hides them by these.
inline constexpr std::string_view kPopupLabel = "popup";
inline constexpr std::string_view kFloatLabel = "float";
inline constexpr std::string_view kGuideLabel = "guide";

}  // namespace velmora

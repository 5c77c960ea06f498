#pragma once

#include <string_view>

namespace velmora {

// Who the application is. The identifier is the same text as the store's data-directory
// identifier; both name one reverse-domain identity.
inline constexpr std::string_view kProductName = "Korvatin";
inline constexpr std::string_view kPackageName = "korvatin";
inline constexpr std::string_view kVersionText = "1.0.2";
inline constexpr std::string_view kApplicationIdentifier = "app.velmora.Velmora";

// The name the user sees: the popup's title among others.
inline constexpr std::string_view kDisplayName = "Velmora";

}  // namespace velmora

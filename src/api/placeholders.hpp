#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

// Fills each "{}" of a user-visible template, in order, with the next argument, so the texts can
// be kept exactly as they read ("Lỗi HTTP {}: {}"). Extra placeholders stay as they are.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace velmora

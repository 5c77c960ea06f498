#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A text in the self-test's debug notation: between double quotes, with \\, \", \t, \r and \n
// escaped, other control characters as \u{hex}, everything else as it is.
std::string debug_text(std::string_view text);

}  // namespace velmora

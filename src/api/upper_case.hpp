#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The full upper-case mapping of one Unicode scalar value, as UTF-8: the default Unicode
// mapping, independent of any locale, which may be several characters ("ß" gives "SS").
std::string full_upper_case(char32_t c);

// The text with its first character replaced by its full upper-case mapping and the rest
// unchanged. Invalid UTF-8 is decoded lossily first.
std::string upper_case_first(std::string_view text);

}  // namespace velmora

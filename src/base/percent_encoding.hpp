#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The bytes of `text` with each "%" that two hexadecimal digits follow turned into that byte;
// any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// Appends the byte as "%XX" with upper-case hexadecimal digits.
void append_percent_escape(std::string& out, char byte);

}  // namespace velmora

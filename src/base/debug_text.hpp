#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The debug notation of a text in the self-test's report: the text in double quotes, with a
// backslash, a double quote, a tab, a carriage return and a line feed written \\, \", \t, \r and
// \n, every other control character (U+0000..U+001F, U+007F..U+009F) as \u{…} in lower-case
// hexadecimal, and every other character unchanged. Bytes that are not UTF-8 show as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace velmora

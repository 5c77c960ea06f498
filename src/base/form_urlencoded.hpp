#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// application/x-www-form-urlencoded as the WHATWG URL standard defines it, to the byte.

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The byte serialiser: alphanumerics and `*-._` stay, a space becomes `+`, every other byte
// becomes `%XX` with upper-case hexadecimal digits.
std::string form_urlencode(std::string_view bytes);

// `key=value` pairs joined by `&`, each key and value written with form_urlencode, in the order
// given.
std::string form_urlencoded_serialize(const FormPairs& pairs);

// Splits at each `&` (skipping empty pieces), then each piece at its first `=` (none: empty
// value); `+` becomes a space and `%` with two hexadecimal digits that byte, and the bytes are
// decoded as UTF-8 with U+FFFD for invalid sequences. The pairs keep their order.
FormPairs form_urlencoded_parse(std::string_view input);

}  // namespace velmora

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Decodes bytes as UTF-8, replacing each invalid sequence (its maximal subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The first `limit` scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t limit);

// Valid UTF-8 text of at most `max_bytes` bytes: the text itself, or as much of its start as fits
// before a closing "…", never cut inside a character. `max_bytes` leaves room for the "…".
std::string shortened(std::string_view text, std::size_t max_bytes);

// Removes ASCII and Unicode white space from both ends.
std::string_view trim(std::string_view text);

// The words of UTF-8 text, separated by runs of ASCII or Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace velmora

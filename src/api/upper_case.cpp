/*
 * Maps the first character of UTF-8 text to its full upper case through two sorted tables.
 * Expansions are checked first and give up to three characters; runs give a fixed offset to code
 * points in a range. upper_case_first cleans the text with utf8_lossy, decodes its first scalar,
 * maps it with full_upper_case and appends the rest unchanged.
 */
#include "api/upper_case.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "base/text.hpp"

namespace velmora {

namespace {

// A range of code points whose upper case lies `delta` away; only points a multiple of `stride`
// past `first` are mapped.
struct UpperCaseRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

struct UpperCaseExpansion {
  char32_t from;
  // Unused slots hold 0 and are skipped when the expansion is written out.
  std::array<char32_t, 3> to;
};

#include "api/upper_case_table.inc"

// Picks 1 to 4 bytes by the scalar's size; e.g. U+00E9 is below 0x800, so it becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The first scalar value of valid, non-empty UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> decode_first(std::string_view text) {
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  // The lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // else four; continuation bytes are not checked, so the input must already be valid.
  const std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = length == 1   ? b0
               : length == 2 ? (b0 & 0x1F)
               : length == 3 ? (b0 & 0x0F)
                             : (b0 & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
  }
  return {c, length};
}

}  // namespace

std::string full_upper_case(char32_t c) {
  std::string out;
  const auto* expansion =
      std::lower_bound(std::begin(kUpperCaseExpansions), std::end(kUpperCaseExpansions), c,
                       [](const UpperCaseExpansion& e, char32_t v) { return e.from < v; });
  if (expansion != std::end(kUpperCaseExpansions) && expansion->from == c) {
    for (const char32_t part : expansion->to) {
      if (part != 0) {
        append_utf8(out, part);
      }
    }
    return out;
  }
  // upper_bound and then one step back find the last run starting at or before c; c must still lie
  // within that run and on its stride, e.g. a run with first 10, last 20, stride 2 and delta 5
  // maps 14 to 19 but leaves 15 alone.
  const auto* run = std::upper_bound(std::begin(kUpperCaseRuns), std::end(kUpperCaseRuns), c,
                                     [](char32_t v, const UpperCaseRun& r) { return v < r.first; });
  if (run != std::begin(kUpperCaseRuns)) {
    --run;
    if (c <= run->last && (c - run->first) % run->stride == 0) {
      // Widened to 64 bits so that a negative delta is added as a signed value.
      append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta));
      return out;
    }
  }
  // Found in neither table: the character is its own upper case.
  append_utf8(out, c);
  return out;
}

std::string upper_case_first(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  // Nothing left after cleaning: there is no first character to decode.
  if (valid.empty()) {
    return valid;
  }
  const auto [first, length] = decode_first(valid);
  return full_upper_case(first) + valid.substr(length);
}

}  // namespace velmora

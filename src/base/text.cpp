/*
 * UTF-8 helpers built on one decoder and one white space matcher. utf8_lossy and is_valid_utf8
 * step through their input by the lengths that sequence_length returns, and trim and
 * split_whitespace use is_ascii_space and is_unicode_space. count_scalars, first_scalars and
 * shortened only look at byte patterns, counting each byte that is not a continuation byte, so
 * they assume valid input.
 */
#include "base/text.hpp"

#include <cstdint>

namespace velmora {

namespace {

// Appended once for each invalid subpart that utf8_lossy skips.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or the length of its maximal invalid
// subpart as a negative number (at least -1).
int sequence_length(std::string_view s) {
  // `s` must not be empty; both callers loop only while bytes remain.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) {
    return 1;
  }
  int need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // If the input ends early, every byte read so far is one subpart: a final E2 82 gives -2,
    // which becomes one replacement.
    if (static_cast<std::size_t>(i) >= s.size()) {
      return -i;
    }
    const auto b = static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)]);
    // The bad byte is not consumed and starts the next step: E2 41 gives -1, so E2 is replaced and
    // 'A' is kept.
    if (b < lo || b > hi) {
      return -i;
    }
    // From the third byte on, the normal continuation range applies.
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

bool is_unicode_space(std::string_view s, std::size_t& len) {
  // The multi-byte white space characters: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto sp : kSpaces) {
    if (s.starts_with(sp)) {
      len = sp.size();
      return true;
    }
  }
  return false;
}

bool is_ascii_space(char c) {
  // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = sequence_length(bytes);
    if (n < 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
      // limit 0 gives an empty view; text with fewer scalars comes back whole.
      if (seen == limit) {
        return text.substr(0, i);
      }
      ++seen;
    }
  }
  return text;
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  constexpr std::string_view kEllipsis = "\u2026";
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  // With max_bytes 5 and the 3-byte ellipsis, cut is 2. If max_bytes is 3 or less, cut is 0 and
  // only the ellipsis is returned.
  std::size_t cut = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  // text[cut] is in range because cut < max_bytes < text.size().
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // back to the first byte of the character the cut falls into
  }
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

std::string_view trim(std::string_view text) {
  for (;;) {
    std::size_t len = 0;
    if (!text.empty() && is_ascii_space(text.front())) {
      text.remove_prefix(1);
    } else if (is_unicode_space(text, len)) {
      text.remove_prefix(len);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && is_ascii_space(text.back())) {
      text.remove_suffix(1);
      continue;
    }
    bool cut = false;
    // The last 2 bytes are tried, then the last 3; found == len makes sure the space ends exactly
    // at the end, because a match only checks the start of the view.
    for (std::size_t len = 2; len <= 3 && len <= text.size(); ++len) {
      std::size_t found = 0;
      if (is_unicode_space(text.substr(text.size() - len), found) && found == len) {
        text.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) {
      break;
    }
  }
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (is_ascii_space(text[i])) {
      len = 1;
    } else {
      is_unicode_space(text.substr(i), len);  // leaves len at 0 for any other character
    }
    if (len == 0) {
      if (start == std::string_view::npos) {
        start = i;
      }
      ++i;
      continue;
    }
    // A separator closes the current word, so runs of separators and spaces at either end give no
    // empty words.
    if (start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += len;
  }
  if (start != std::string_view::npos) {
    words.push_back(text.substr(start));
  }
  return words;
}

}  // namespace velmora

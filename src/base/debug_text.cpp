/*
 * Turns arbitrary bytes into one quoted, escaped line for the self-test's report: invalid UTF-8 is
 * first replaced, then each byte is copied or escaped.
 */
#include "base/debug_text.hpp"

#include <cstdint>
#include <cstdio>

#include "base/text.hpp"

namespace velmora {

namespace {

void append_unicode_escape(std::string& out, unsigned code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", code_point);
  out += buffer;
}

}  // namespace

std::string debug_quoted(std::string_view raw) {
  // Bytes that are not UTF-8 (a provider's answer body, say) show as U+FFFD.
  const std::string valid = utf8_lossy(raw);
  const std::string_view text = valid;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
               static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are two bytes in UTF-8.
      append_unicode_escape(out, static_cast<std::uint8_t>(text[i + 1]));
      ++i;
    } else {
      // Each byte of any other character, multi-byte ones included, passes through unchanged.
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace velmora

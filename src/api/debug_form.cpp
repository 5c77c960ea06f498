/*
 * Renders text in a quoted debug notation. The input is first passed through utf8_lossy, so every
 * byte at 0x80 or above belongs to a valid sequence and is copied byte by byte. The one exception
 * is the two-byte C1 controls, which are escaped.
 */
#include "api/debug_form.hpp"

#include <cstdint>
#include <cstdio>

#include "base/text.hpp"

namespace velmora {

namespace {

std::string code_point_escape(std::uint32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
  return buffer;
}

}  // namespace

std::string debug_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(valid[i]);
    switch (byte) {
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
    if (byte < 0x20 || byte == 0x7F) {
      out += code_point_escape(byte);
    } else if (byte == 0xC2 && i + 1 < valid.size() &&
               static_cast<std::uint8_t>(valid[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are two bytes: C2 80..C2 9F.
      out += code_point_escape(static_cast<std::uint8_t>(valid[i + 1]));
      ++i;
    } else {
      out += valid[i];
    }
  }
  out += '"';
  return out;
}

}  // namespace velmora

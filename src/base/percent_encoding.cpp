/*
 * Percent-escapes single bytes and decodes escapes back into raw bytes, with no check that the
 * result is valid text.
 */
#include "base/percent_encoding.hpp"

namespace velmora {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape needs two more characters, so a trailing "%4" is kept as is; "%zz" is also copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

void append_percent_escape(std::string& out, char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto value = static_cast<unsigned char>(byte);
  out.push_back('%');
  // The high nibble comes first, then the low one: byte 0xE9 gives %E9.
  out.push_back(kHex[value >> 4]);
  out.push_back(kHex[value & 0x0F]);
}

}  // namespace velmora

/*
 * Makes random version-4 UUIDs from libsodium's random bytes, initialising the library once before
 * the first draw.
 */
#include "api/uuid.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace velmora {

namespace {

void ensure_sodium() {
  // A static local, so sodium_init runs only once; each call checks the stored result again, so a
  // failed start throws on every call.
  static const int ready = sodium_init();
  if (ready < 0) {
    throw std::runtime_error("libsodium cannot be initialised");
  }
}

}  // namespace

std::string new_uuid_v4() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 hex digits: 32 digits
    // plus 4 hyphens make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace velmora

/*
 * Makes the secrets of one PKCE browser login and the authorize address that carries them.
 * pkce_new draws a random verifier and state through random_urlsafe and derives the challenge from
 * the verifier. authorize_url then puts the challenge and state, but never the verifier, into the
 * query. Every random or hashed value goes through the one base64url helper.
 */
#include "login/pkce.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/form_urlencoded.hpp"

namespace velmora {

namespace {

constexpr std::string_view kScope = "user:profile user:inference user:sessions:claude_code";

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the system has no usable
  // random source, and then no login can be made safely.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::abort();
  }
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // For 32 bytes this length is 44: 43 characters plus the NUL. For 24 bytes it is 33: 32
  // characters plus the NUL.
  std::string text(sodium_base64_ENCODED_LEN(size, kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, kVariant);
  text.resize(text.size() - 1);  // the encoded length counts the terminating NUL
  return text;
}

}  // namespace

std::string random_urlsafe(std::size_t byte_count) {
  // Zero bytes give empty text without calling libsodium.
  if (byte_count == 0) {
    return {};
  }
  ensure_sodium();
  std::vector<unsigned char> bytes(byte_count);
  randombytes_buf(bytes.data(), bytes.size());
  std::string text = base64url(bytes.data(), bytes.size());
  // Wipes the raw bytes, so after return only the encoded text holds the secret.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // Hashes the verifier's characters as they are, so only the identical text yields the same
  // challenge.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest.data(), digest.size());
}

PkceSession pkce_new() {
  PkceSession session;
  session.verifier = random_urlsafe(32);
  session.challenge = pkce_challenge(session.verifier);
  session.state = random_urlsafe(24);
  return session;
}

std::string authorize_url(const PkceSession& session, std::string_view redirect_uri,
                          std::string_view authorize_page, std::string_view client_id) {
  const FormPairs query = {
      {"code", "true"},
      {"client_id", std::string(client_id)},
      {"response_type", "code"},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(kScope)},
      {"code_challenge", session.challenge},
      {"code_challenge_method", "S256"},
      {"state", session.state},
  };
  return std::string(authorize_page) + "?" + form_urlencoded_serialize(query);
}

}  // namespace velmora

/*
 * Reads minisign public keys and verifies minisign signature files with libsodium. Both inputs
 * arrive as the Base64 text of a whole file: decode_file trims and decodes it, lines_of splits the
 * result, and decode_base64 decodes each payload line. read_signature_file splits the signature
 * line into algorithm, key id and signature. verify_minisign checks the key id, then the signature
 * over the data or its BLAKE2b-512 hash, then the global signature over signature and trusted
 * comment, and only then returns the comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

constexpr std::array<std::uint8_t, 2> kLegacy = {'E', 'd'};     // Ed25519 over the data
constexpr std::array<std::uint8_t, 2> kPrehashed = {'E', 'D'};  // Ed25519 over BLAKE2b-512

constexpr std::size_t kSignatureSize = crypto_sign_BYTES;                       // 64
constexpr std::size_t kPublicKeyLineSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLineSize = 2 + 8 + kSignatureSize;              // 74

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> decode_base64(std::string_view text) {
  // Every 4 Base64 characters decode to at most 3 bytes; the extra 3 leave room for text whose
  // length is not a multiple of 4. For example, 56 characters give 45 bytes of room for at most 42
  // decoded bytes.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so decoding stops at any whitespace or stray character. `end` then
  // falls short of the text's end and the text is refused, never silently cut short.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file, without their line ends; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop stops once the text is empty, so a trailing newline adds no empty line. A "\r" before
  // each "\n" is removed so CRLF files read the same: "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The Base64 text of a minisign file, decoded to its text.
std::optional<std::string> decode_file(std::string_view encoded) {
  // Trailing spaces, tabs and line ends are trimmed because decode_base64 refuses any text it does
  // not consume to the end.
  while (!encoded.empty() && std::strchr(" \t\r\n", encoded.back()) != nullptr) {
    encoded.remove_suffix(1);
  }
  auto bytes = decode_base64(encoded);
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

template <std::size_t N>
bool starts_with(const Bytes& bytes, const std::array<std::uint8_t, N>& prefix) {
  // The length is checked first so std::equal never reads past a shorter vector.
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature{};
};

Result<SignatureFile> read_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The layout is untrusted comment, signature line, trusted comment, global signature; lines
  // after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line holds 2 algorithm bytes, 8 key-id bytes and the 64-byte signature (74 in
  // all); the global signature line is the bare 64 bytes.
  if (!signature || signature->size() != kSignatureLineSize || !global ||
      global->size() != kSignatureSize) {
    return fail(std::string(kInvalidEncoding));
  }
  SignatureFile file;
  if (starts_with(*signature, kPrehashed)) {
    file.prehashed = true;
  } else if (!starts_with(*signature, kLegacy)) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  // Offsets 2 and 10 skip the algorithm tag and then the key id, following the layout checked
  // above.
  std::copy_n(signature->begin() + 2, 8, file.key_id.begin());
  std::copy_n(signature->begin() + 10, kSignatureSize, file.signature.begin());
  // Everything after the prefix is kept, spaces included, because the global signature covers
  // these exact bytes.
  file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), kSignatureSize, file.global_signature.begin());
  return file;
}

bool verify_detached(const std::uint8_t* signature, const std::uint8_t* message, std::size_t size,
                     const MinisignPublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view encoded) {
  const auto text = decode_file(encoded);
  if (!text) {
    return fail("The updater public key is not valid Base64 text");
  }
  const auto lines = lines_of(*text);
  // A public-key file is an untrusted comment and then the key line; further lines are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != kPublicKeyLineSize) {
    return fail(std::string(kInvalidEncoding));
  }
  // A key must carry the "Ed" tag, while signatures may carry either "Ed" or "ED".
  if (!starts_with(*bytes, kLegacy)) {
    return fail(std::string(kUnexpectedAlgorithm));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  // The key line is 2 tag bytes, 8 key-id bytes and the 32-byte Ed25519 key (42 in all).
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                    std::string_view encoded_signature, std::string_view data) {
  if (sodium_init() < 0) {
    return fail("The cryptography library could not be initialised");
  }
  const auto text = decode_file(encoded_signature);
  if (!text) {
    return fail("The update signature is not valid Base64 text");
  }
  auto file = read_signature_file(*text);
  if (!file) {
    return file.error();
  }
  // Compared before any verification, so a signature from another key gets its own failure text
  // rather than the generic one.
  if (file->key_id != key.key_id) {
    return fail(std::string(kUnexpectedKeyId));
  }

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  bool valid = false;
  if (file->prehashed) {
    // The output length picks the BLAKE2b digest size, here 64 bytes, and the empty key makes it
    // an unkeyed hash.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};  // BLAKE2b-512
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    valid = verify_detached(file->signature.data(), hash.data(), hash.size(), key);
  } else {
    valid = verify_detached(file->signature.data(), bytes, data.size(), key);
  }
  if (!valid) {
    return fail(std::string(kVerificationFailed));
  }

  // The trusted comment is authentic only through the global signature over both.
  Bytes signed_comment(file->signature.begin(), file->signature.end());
  // The global message is the 64 signature bytes directly followed by the comment bytes, with no
  // separator.
  signed_comment.insert(signed_comment.end(), file->trusted_comment.begin(),
                        file->trusted_comment.end());
  if (!verify_detached(file->global_signature.data(), signed_comment.data(), signed_comment.size(),
                       key)) {
    return fail(std::string(kVerificationFailed));
  }
  return std::move(file->trusted_comment);
}

}  // namespace velmora

#pragma once

// Minisign key pairs and signatures made in the test, as release tooling makes them.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::testing {

namespace release_signing_detail {

template <typename Bytes>
std::string bytes_of(const Bytes& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

}  // namespace release_signing_detail

// Base64 of any bytes.
inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made for one test, never a real release key.
struct TestKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<std::uint8_t, 8> key_id{};

  static TestKey generate() {
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium failed to initialise");
    }
    TestKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
  }

  // The Base64 text of its minisign public-key file, the form the updater is configured with.
  std::string pubkey() const {
    using release_signing_detail::bytes_of;
    const std::string line = to_base64("Ed" + bytes_of(key_id) + bytes_of(public_key));
    return to_base64("untrusted comment: minisign public key\n" + line + "\n");
  }
};

enum class SignatureForm { kLegacy, kPrehashed };

// The Base64 text of a minisign signature file over `data`, as `minisign -S` writes it.
inline std::string sign_release(const TestKey& key, std::string_view data,
                                std::string_view trusted_comment,
                                SignatureForm form = SignatureForm::kPrehashed) {
  using release_signing_detail::bytes_of;
  std::string message(data);
  std::string algorithm = "Ed";
  if (form == SignatureForm::kPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = bytes_of(hash);
    algorithm = "ED";
  }
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.secret_key.data());
  const std::string global_message = bytes_of(signature) + std::string(trusted_comment);
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.secret_key.data());
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           to_base64(algorithm + bytes_of(key.key_id) + bytes_of(signature)) +
                           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                           to_base64(bytes_of(global)) + "\n";
  return to_base64(file);
}

}  // namespace velmora::testing

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// An Ed25519 public key as a minisign public-key file carries it.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the updater's key: the Base64 text of a whole minisign public-key file (its untrusted
// comment line and its key line).
Result<MinisignPublicKey> read_minisign_public_key(std::string_view encoded);

// Verifies `data` against a signature given as the Base64 text of a whole minisign signature file,
// as `minisign -S` writes it. Both algorithms are accepted: the legacy "Ed" (Ed25519 over the data)
// and the prehashed "ED" (Ed25519 over the data's BLAKE2b-512 hash). The key id must be the key's,
// and the global signature must cover the signature and the trusted comment. Gives the trusted
// comment, which is authentic only once this succeeds.
Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                    std::string_view encoded_signature, std::string_view data);

}  // namespace velmora

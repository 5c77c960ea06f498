#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A run of this many bytes of a secret counts as showing it.
inline constexpr std::size_t kSecretPieceBytes = 12;
// Shorter secrets are hidden where they appear whole; words under this length are no secrets.
inline constexpr std::size_t kShortestSecretBytes = 8;
// What a user reads in place of a hidden stretch.
inline constexpr std::string_view kHiddenSecretMark = "\u2026";

// The text with every stretch that repeats a secret, whole or in part, replaced by `mark`: each
// run of kSecretPieceBytes or more bytes found in a row in one of the secrets, and each whole
// occurrence of a shorter secret of at least kShortestSecretBytes. So an answer that echoes a
// token, cut short or not, shows none of it. Stretches that touch or overlap become one mark.
// Linear in the text: each of its windows is looked up once among the secrets' own.
std::string without_secret_pieces(std::string_view text, const std::vector<std::string>& secrets,
                                  std::string_view mark);

// The same, for many texts against the same secrets: their pieces are looked up once.
class SecretPieces {
 public:
  explicit SecretPieces(const std::vector<std::string>& secrets);
  SecretPieces(SecretPieces&&) noexcept;
  SecretPieces& operator=(SecretPieces&&) noexcept;
  ~SecretPieces();

  // True when no text can show a secret: there are none of 8 bytes or more.
  bool empty() const;
  std::string hidden_in(std::string_view text, std::string_view mark) const;

 private:
  struct Lookup;
  std::unique_ptr<const Lookup> lookup_;
};

}  // namespace velmora

/*
 * Finds where a text repeats a secret and writes the text again with each such stretch replaced by
 * a mark. Every kSecretPieceBytes window of each secret is packed into a Window and stored in a
 * SecretWindows set, which has a 65536-bit filter in front of it. Secrets from
 * kShortestSecretBytes up to one byte under kSecretPieceBytes are kept aside and searched for
 * whole. SecretPieces builds this lookup once. hidden_in then gathers [begin, end) stretches from
 * both searches, sorts them, merges those that overlap or touch, and copies the text between them.
 */
#include "base/redaction.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace velmora {

namespace {

// One window of kSecretPieceBytes bytes, packed for hashing and comparing.
struct Window {
  // The first 8 bytes of the window go here and the last 4 go in tail, copied in host byte order.
  std::uint64_t head = 0;
  std::uint32_t tail = 0;

  // The caller must make sure kSecretPieceBytes bytes are readable from `bytes`; memcpy needs no
  // alignment.
  static Window at(const char* bytes) {
    static_assert(kSecretPieceBytes == sizeof head + sizeof tail);
    Window window;
    std::memcpy(&window.head, bytes, sizeof window.head);
    std::memcpy(&window.tail, bytes + sizeof window.head, sizeof window.tail);
    return window;
  }

  std::uint64_t hash() const {
    std::uint64_t h = (head ^ (std::uint64_t{tail} << 17)) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  bool operator==(const Window&) const = default;
};

struct WindowHash {
  std::size_t operator()(const Window& window) const { return window.hash(); }
};

using Stretch = std::pair<std::size_t, std::size_t>;  // [begin, end) in the text

// Every window of the secrets, with a small bit filter in front of the set: nearly every window
// of an ordinary text is turned away by one bit test.
class SecretWindows {
 public:
  explicit SecretWindows(const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
      for (std::size_t at = 0;
           secret.size() >= kSecretPieceBytes && at + kSecretPieceBytes <= secret.size(); ++at) {
        const Window window = Window::at(secret.data() + at);
        filter_.set(filter_bit(window));
        windows_.insert(window);
      }
    }
  }

  bool empty() const { return windows_.empty(); }

  bool contains(const Window& window) const {
    // A clear bit proves that no secret has this window, so the set is skipped; a set bit can be a
    // false hit, and the set decides.
    return filter_.test(filter_bit(window)) && windows_.contains(window);
  }

 private:
  static constexpr std::size_t kFilterBits = std::size_t{1} << 16;

  // The top 16 bits of the hash give an index from 0 to 65535, which matches kFilterBits.
  static std::size_t filter_bit(const Window& window) { return window.hash() >> 48; }

  std::bitset<kFilterBits> filter_;
  std::unordered_set<Window, WindowHash> windows_;
};

void add_pieces(std::string_view text, const SecretWindows& windows, std::vector<Stretch>& found) {
  if (windows.empty() || text.size() < kSecretPieceBytes) {
    return;
  }
  for (std::size_t at = 0; at + kSecretPieceBytes <= text.size(); ++at) {
    if (!windows.contains(Window::at(text.data() + at))) {
      continue;
    }
    // Windows come in order, so a hit that touches the last stretch lengthens it.
    if (!found.empty() && found.back().second >= at) {
      found.back().second = at + kSecretPieceBytes;
    } else {
      found.emplace_back(at, at + kSecretPieceBytes);
    }
  }
}

void add_short_secrets(std::string_view text, const std::vector<std::string>& short_secrets,
                       std::vector<Stretch>& found) {
  for (const std::string& secret : short_secrets) {
    // The search restarts one byte on, so overlapping occurrences each count: an eight-byte run of
    // one letter is found twice in nine of that letter.
    for (auto at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      found.emplace_back(at, at + secret.size());
    }
  }
}

std::vector<std::string> short_secrets_of(const std::vector<std::string>& secrets) {
  std::vector<std::string> short_secrets;
  for (const std::string& secret : secrets) {
    // Secrets of kSecretPieceBytes or more are covered by windows, and those under
    // kShortestSecretBytes are never hidden.
    if (secret.size() >= kShortestSecretBytes && secret.size() < kSecretPieceBytes) {
      short_secrets.push_back(secret);
    }
  }
  return short_secrets;
}

}  // namespace

struct SecretPieces::Lookup {
  explicit Lookup(const std::vector<std::string>& secrets)
      : windows(secrets), short_secrets(short_secrets_of(secrets)) {}

  SecretWindows windows;
  std::vector<std::string> short_secrets;
};

// After a move the source holds no lookup, so it may only be assigned to or destroyed.
SecretPieces::SecretPieces(const std::vector<std::string>& secrets)
    : lookup_(std::make_unique<const Lookup>(secrets)) {}
SecretPieces::SecretPieces(SecretPieces&&) noexcept = default;
SecretPieces& SecretPieces::operator=(SecretPieces&&) noexcept = default;
SecretPieces::~SecretPieces() = default;

bool SecretPieces::empty() const {
  return lookup_->windows.empty() && lookup_->short_secrets.empty();
}

std::string SecretPieces::hidden_in(std::string_view text, std::string_view mark) const {
  std::vector<Stretch> found;
  add_pieces(text, lookup_->windows, found);
  add_short_secrets(text, lookup_->short_secrets, found);
  if (found.empty()) {
    return std::string(text);
  }
  // Short-secret stretches come after the piece stretches, one secret at a time, so they must be
  // sorted before merging.
  std::sort(found.begin(), found.end());
  std::string out;
  out.reserve(text.size());
  std::size_t shown = 0;  // the text before this has been written, or marked
  for (std::size_t i = 0; i < found.size();) {
    const std::size_t begin = found[i].first;
    std::size_t end = found[i].second;
    // For example [2,14), [10,20) and [20,25) merge into [2,25) and become one mark; since a later
    // begin lies past `end`, begin - shown never goes below zero.
    for (++i; i < found.size() && found[i].first <= end; ++i) {
      end = std::max(end, found[i].second);
    }
    out.append(text.substr(shown, begin - shown));
    out.append(mark);
    shown = end;
  }
  out.append(text.substr(shown));
  return out;
}

// Builds the lookup for one text; to check many texts against the same secrets, keep one
// SecretPieces.
std::string without_secret_pieces(std::string_view text, const std::vector<std::string>& secrets,
                                  std::string_view mark) {
  return SecretPieces(secrets).hidden_in(text, mark);
}

}  // namespace velmora

#include "signins/codex_signins.hpp"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/json.hpp"
#include "base/json_values.hpp"
#include "base/text.hpp"
#include "signins/credential_source.hpp"

namespace velmora {

namespace {

constexpr std::int64_t kAssumedLifetime = 3600;

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

// The text between the first and the second ".", or after the first when there is no second.
std::optional<std::string_view> payload_piece(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = token.substr(first + 1);
  return rest.substr(0, rest.find('.'));
}

// Strict base64url without padding: any other character, "=" included, or non-zero trailing
// bits fail. libsodium refuses all of these when no characters are to be ignored and the end
// of the input must be reached.
std::optional<std::string> decode_base64url(std::string_view text) {
  std::string bytes(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::vector<std::string> list_codex_sources() {
  std::vector<std::string> sources;
  std::vector<std::filesystem::path> kept;
  for (const auto& path : signin_file_candidates("CODEX_HOME", ".codex", "auth.json")) {
    if (!is_regular_file_path(path)) {
      continue;
    }
    auto canonical = canonical_or_same(path);
    if (std::find(kept.begin(), kept.end(), canonical) != kept.end()) {
      continue;
    }
    kept.push_back(std::move(canonical));
    sources.push_back(file_source(path));
  }
  return sources;
}

std::optional<std::int64_t> token_expiry_claim(std::string_view token) {
  const auto piece = payload_piece(token);
  if (!piece) {
    return std::nullopt;
  }
  const auto payload = decode_base64url(*piece);
  if (!payload) {
    return std::nullopt;
  }
  const auto parsed = parse_json_document(*payload);
  if (!parsed.ok()) {
    return std::nullopt;
  }
  return json_whole_i64(json_member(parsed->value, "exp"));
}

std::optional<CodexCred> read_codex_source(std::string_view source, std::int64_t now) {
  const auto path = file_path_of(source);
  if (!path) {
    return std::nullopt;
  }
  const auto text = read_utf8_file(*path);
  if (!text) {
    return std::nullopt;
  }
  const auto parsed = parse_json_document(trim(*text));
  if (!parsed.ok()) {
    return std::nullopt;
  }
  const Json* tokens = json_member(parsed->value, "tokens");
  const auto access_token = tokens ? json_text(json_member(*tokens, "access_token")) : std::nullopt;
  if (!access_token) {
    return std::nullopt;
  }
  const auto expiry = token_expiry_claim(*access_token);
  return CodexCred{
      .source = std::string(source),
      .access_token = *access_token,
      .account_id = json_text(json_member(*tokens, "account_id")).value_or(std::string()),
      .expires_at = expiry ? *expiry : now + kAssumedLifetime,
  };
}

std::vector<CodexCred> discover_codex() {
  std::vector<CodexCred> found;
  for (const auto& source : list_codex_sources()) {
    if (auto cred = read_codex_source(source)) {
      found.push_back(std::move(*cred));
    }
  }
  return found;
}

}  // namespace velmora

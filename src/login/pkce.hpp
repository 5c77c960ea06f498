#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The Claude OAuth authorize page and the application's OAuth client identifier, the values of
// the real service.
inline constexpr std::string_view kClaudeAuthorizePage = "https://claude.com/cai/oauth/authorize";
inline constexpr std::string_view kClaudeOAuthClientId = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";

// The secrets and the state of one pending browser login; never written anywhere. All three are
// base64url text without padding.
struct PkceSession {
  std::string verifier;   // 43 characters
  std::string challenge;  // 43 characters: S256 of `verifier`
  std::string state;      // 32 characters
};

// `byte_count` bytes from the system's secure random source, in base64url without padding.
std::string random_urlsafe(std::size_t byte_count);

// The S256 code challenge of a verifier: SHA-256 of the verifier's text, in base64url without
// padding.
std::string pkce_challenge(std::string_view verifier);

// A new session: a verifier from 32 random bytes, its challenge, and a state from 24 other
// random bytes.
PkceSession pkce_new();

// The authorize page's address with the login's query: code, client_id, response_type,
// redirect_uri, scope, code_challenge, code_challenge_method and state, in this order.
std::string authorize_url(const PkceSession& session, std::string_view redirect_uri,
                          std::string_view authorize_page = kClaudeAuthorizePage,
                          std::string_view client_id = kClaudeOAuthClientId);

}  // namespace velmora

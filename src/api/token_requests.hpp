#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "base/async.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "store/records.hpp"

namespace velmora {

// The scope asked for on the authorize page and at every token refresh.
inline constexpr std::string_view kOAuthScope =
    "user:profile user:inference user:sessions:claude_code";

// What the login hands over to exchange its code for tokens.
struct CodeExchange {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;  // the very text sent on the authorize page
  std::string state;
};

Json refresh_request_body(std::string_view client_id, std::string_view refresh_token);
Json code_exchange_body(std::string_view client_id, const CodeExchange& exchange);

// POST to the token endpoint with a refresh_token grant; no Authorization, no beta header. Token
// requests follow no redirect: a 3xx answer is an Http error with its status.
Task<ApiResult<Json>> send_refresh_request(const HttpClient& client, std::string refresh_token);

// POST to the token endpoint with an authorization_code grant; no Authorization, no beta header.
Task<ApiResult<Json>> send_code_exchange(const HttpClient& client, CodeExchange exchange);

// Reads a token endpoint answer. `previous_refresh` is the refresh token that was sent (kept
// when the answer brings none), or none for a code exchange. `expires_at` counts from `now`.
ApiResult<Tokens> parse_token_response(const Json& answer,
                                       const std::optional<std::string>& previous_refresh,
                                       std::int64_t now = now_secs());

}  // namespace velmora

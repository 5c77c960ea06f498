/*
 * Builds the two OAuth token request bodies, for a refresh and for a code exchange. Both are
 * POSTed to the token URL through send_and_read_json, which follows no redirect and leaves the
 * answer's texts unmasked. parse_token_response then turns the answer into Tokens, with an expiry
 * computed as now plus the lifetime.
 */
#include "api/token_requests.hpp"

#include <limits>

#include "api/send_and_read_json.hpp"
#include "base/json_values.hpp"

namespace velmora {

namespace {

constexpr std::string_view kNoAccessTokenText = "Không có access_token";
constexpr std::int64_t kDefaultExpiresIn = 3600;

// __builtin_add_overflow reports overflow and does not wrap. On overflow the result clamps to the
// maximum when b is positive and to the minimum otherwise. For example, 1000 plus INT64_MAX gives
// INT64_MAX.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

HttpRequest token_request(const HttpClient& client, const Json& body) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = client.endpoints().claude_token_url;
  request.headers.emplace_back("content-type", "application/json");
  request.body = to_compact(body);
  // The body holds the refresh token, or the code and its verifier: it goes to the token
  // endpoint and nowhere else.
  request.follow_redirects = false;
  // The answer carries new tokens, and a refresh token that is not rotated equals the sent one;
  // masking it would spoil the returned value.
  request.answer_holds_tokens = true;
  // Only string fields are listed. They are still hidden in error texts, since answer_holds_tokens
  // only exempts the value.
  for (const char* field : {"refresh_token", "code", "code_verifier"}) {
    if (const auto found = body.find(field); found != body.end() && found->is_string()) {
      request.secrets.push_back(found->get<std::string>());
    }
  }
  return request;
}

}  // namespace

Json refresh_request_body(std::string_view client_id, std::string_view refresh_token) {
  return Json{{"client_id", client_id},
              {"grant_type", "refresh_token"},
              {"refresh_token", refresh_token},
              {"scope", kOAuthScope}};
}

Json code_exchange_body(std::string_view client_id, const CodeExchange& exchange) {
  return Json{{"client_id", client_id},
              {"code", exchange.code},
              {"code_verifier", exchange.code_verifier},
              {"grant_type", "authorization_code"},
              {"redirect_uri", exchange.redirect_uri},
              {"state", exchange.state}};
}

Task<ApiResult<Json>> send_refresh_request(const HttpClient& client, std::string refresh_token) {
  co_return co_await send_and_read_json(
      client, token_request(
                  client, refresh_request_body(client.endpoints().oauth_client_id, refresh_token)));
}

Task<ApiResult<Json>> send_code_exchange(const HttpClient& client, CodeExchange exchange) {
  co_return co_await send_and_read_json(
      client,
      token_request(client, code_exchange_body(client.endpoints().oauth_client_id, exchange)));
}

ApiResult<Tokens> parse_token_response(const Json& answer,
                                       const std::optional<std::string>& previous_refresh,
                                       std::int64_t now) {
  const auto access = json_text(json_member(answer, "access_token"));
  if (!access) {
    // An answer without an access_token text fails, whatever else it holds.
    return other_error(std::string(kNoAccessTokenText));
  }
  Tokens tokens;
  tokens.access = *access;
  // A missing refresh_token keeps the previous one, or else becomes empty.
  tokens.refresh = json_text(json_member(answer, "refresh_token"))
                       .value_or(previous_refresh.value_or(std::string()));
  const std::int64_t lifetime =
      json_whole_i64(json_member(answer, "expires_in")).value_or(kDefaultExpiresIn);
  // A huge lifetime saturates instead of wrapping into the past.
  tokens.expires_at = saturating_add(now, lifetime);
  return tokens;
}

}  // namespace velmora

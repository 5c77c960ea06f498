#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// Every Claude API request carries this header next to the bearer token.
inline constexpr std::string_view kBetaHeaderName = "anthropic-beta";
inline constexpr std::string_view kBetaHeaderValue = "oauth-2025-04-20";

// The programs of a limit-reset claim: the free reset, or a gift (with its grant id).
inline constexpr std::string_view kFreeResetProgram = "juniper_tide";
inline constexpr std::string_view kGiftProgram = "cedar_ember";

// The four texts of a Claude profile, each empty when the answer lacks it as a JSON string.
struct ClaudeProfile {
  std::string account_uuid;
  std::string email;
  std::string org_name;
  std::string org_uuid;

  bool operator==(const ClaudeProfile&) const = default;
};

// The request_* calls send one request and give its answer; the read_* functions turn an answer
// into a value without sending anything.

// Reads a profile answer at /account/uuid, /account/email, /organization/name and
// /organization/uuid.
ClaudeProfile read_claude_profile(const Json& answer);

// GET {api base}/api/oauth/profile.
Task<ApiResult<ClaudeProfile>> request_claude_profile(const HttpClient& client,
                                                      std::string access_token);

// GET {api base}/api/oauth/usage?at_wall=1&cedar_ember=1&skip_spend=1; the answer unchanged.
Task<ApiResult<Json>> request_claude_usage(const HttpClient& client, std::string access_token);

// The path of a claim. The organisation uuid goes in as one percent-encoded path segment, so no
// value can make the request reach another endpoint; a real uuid is unchanged.
std::string claim_path(std::string_view org_uuid);

// The body of a claim: {"program"} alone, or with a grant {"grant_id","program","request_id"}
// and a new request id each time.
Json claim_body(std::string_view program, const std::optional<std::string>& grant_id);

// POST {api base}/api/organizations/{org}/reset_rate_limits; the answer unchanged.
Task<ApiResult<Json>> request_limit_reset(const HttpClient& client, std::string access_token,
                                          std::string org_uuid, std::string program,
                                          std::optional<std::string> grant_id);

// A request to the Claude API with the bearer token and the beta header.
HttpRequest claude_api_request(HttpMethod method, std::string url, std::string_view access_token);

}  // namespace velmora

#pragma once

#include <string>

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// GET the Codex usage endpoint with the sign-in's token and ChatGPT account id, under the Codex
// CLI's own user agent in place of the shared one.
Task<ApiResult<Json>> request_codex_usage(const HttpClient& client, std::string access_token,
                                          std::string account_id);

// The Codex answer as a UsageView {"gifts" [], "juniper" false, "note", "plan", "rows",
// "session_percent"}. Never fails.
Json read_codex_usage(const Json& usage);

// "ChatGPT " and the plan with its first character in upper case, or "Codex".
std::string codex_plan_label(const Json& usage);

// "codex:" and the answer's account_id.
std::string codex_account_id(const Json& usage);

}  // namespace velmora

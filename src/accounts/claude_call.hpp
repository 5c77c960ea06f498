#pragma once

#include <functional>
#include <string>

#include "api/access_tokens.hpp"
#include "api/api_error.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// What the token step of the application reads: its Store, credential store, provider client,
// keychain tool and clock.
TokenSources token_sources(App& app);

// One request to the Claude API with the given access token.
using ClaudeCall = std::function<Task<ApiResult<Json>>(std::string access_token)>;

// Sends `call` for the Claude account `id` with a usable token. When it answers Unauthorized
// and the account, looked up again, is still a browser sign-in, the token is refreshed by force
// and the call is sent once more; that outcome is the result. A Claude Code token is not read a
// second time, and a failure of the token step itself is never retried.
Task<ApiResult<Json>> call_with_fresh_token(App& app, std::string id, ClaudeCall call);

}  // namespace velmora

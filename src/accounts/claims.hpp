#pragma once

#include <optional>
#include <string>

#include "api/api_error.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// Claims a free limit reset for the Claude account `id`: the gift `grant_id`, or the free reset
// when there is none. The claim shows as in flight (`claiming`, no `message`) and is published;
// its outcome becomes the account's `message`; the account is then refreshed and published.
// Does nothing for an id that is no account. Sets no back-off.
Task<> claim_gift(App& app, std::string id, std::optional<std::string> grant_id);

// The `message` for a claim's outcome: the service's `result` in words, or the failure.
std::string claim_message(const ApiResult<Json>& outcome);

}  // namespace velmora

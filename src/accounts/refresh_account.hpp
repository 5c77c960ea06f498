#pragma once

#include <string>

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// How long an account is left alone after its provider answered HTTP 429, counted from the start
// of the refresh that got it.
inline constexpr std::int64_t kBackoffSecs = 90;

// Brings the account `id` up to date: fetches its usage from its provider and stores the new
// usage view, or the failure's text beside the last good view, in its runtime entry; then sends
// the 5-hour alert that the new view calls for, if any. Skips an account that is backing off.
// Never fails and never publishes: its callers do. An id that is no account takes the Claude
// way and ends with the sign-in-again text.
Task<> refresh_account(App& app, std::string id);

}  // namespace velmora

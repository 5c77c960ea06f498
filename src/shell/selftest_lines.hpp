#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.hpp"
#include "api/claude_requests.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "login/callback_server.hpp"

namespace velmora {

// The lines of the self-test's report and the debug notation some of their details use. Texts
// are written in double quotes with escapes (debug_quoted), an absent value as None, a present
// one as Some(…).

// ["a", "b"], or [] when empty.
std::string debug_list(const std::vector<std::string>& texts);
// Ok(()) for a success, Err("text") for a failure.
std::string debug_status(const Status& status);

// One check's outcome before it is printed.
struct CheckResult {
  bool passed = false;
  std::string detail;
};

// "PASS NAME detail" or "FAIL NAME detail".
std::string check_line(std::string_view name, const CheckResult& result);

// One entry per element of the view's `rows`: its title (empty when not a text), a space, its
// percent as compact JSON (null when missing) and "%".
std::vector<std::string> usage_row_entries(const Json& view);
// One entry per element of the view's `gifts`: its label, " (usable=", `usable` as compact JSON
// and ")".
std::vector<std::string> gift_entries(const Json& view);

// A Claude Code sign-in: passes when both requests succeeded and the view has a row.
CheckResult claude_code_check(std::string_view source, const ApiResult<ClaudeProfile>& profile,
                              const ApiResult<Json>& usage);
// A Codex sign-in: passes when the request succeeded and the view has a row.
CheckResult codex_check(std::string_view source, const ApiResult<Json>& usage);
// The authorize address made for the redirect to port 12345 with the application's client id.
CheckResult auth_url_check(std::string_view address, std::string_view client_id);
// The listener's outcome for the request /callback?code=SELFTEST&state=xyz, or none.
CheckResult callback_check(const std::optional<CallbackOutcome>& outcome);

}  // namespace velmora

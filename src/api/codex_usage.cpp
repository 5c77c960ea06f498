/*
 * Sends the Codex usage request and reads its answer into the same view shape as the Claude
 * reader. Here "gifts" is always empty and "juniper" is always false, and the view adds "note" and
 * "plan". Rows come from the primary and secondary windows of "rate_limit". Each window yields a
 * row only when it is an object, so there can be zero, one or two rows. The plan label and account
 * id are each derived from a single answer field.
 */
#include "api/codex_usage.hpp"

#include "api/placeholders.hpp"
#include "api/send_and_read_json.hpp"
#include "api/upper_case.hpp"
#include "api/usage_view.hpp"
#include "base/json_values.hpp"

namespace velmora {

namespace {

// HttpClient::send treats a user-agent header as replacing its default one.
constexpr std::string_view kCodexUserAgent = "codex_cli_rs";
constexpr std::string_view kPlanPrefix = "ChatGPT ";
constexpr std::string_view kNoPlanLabel = "Codex";
constexpr std::string_view kAccountIdPrefix = "codex:";
// Begins with the ticket emoji U+1F39F U+FE0F and a space.
constexpr std::string_view kResetsLeftNote =
    "🎟️ Còn {} lượt reset giới hạn tự động";

// Skips a missing or non-object window. reset_at is kept only when it reads as a whole number and
// is null otherwise. limit_window_seconds falls back to default_window.
void add_window_row(Json& rows, const Json* rate_limit, std::string_view key,
                    std::string_view title, std::int64_t default_window) {
  const Json* window = rate_limit ? json_member(*rate_limit, key) : nullptr;
  if (window == nullptr || !window->is_object()) {
    return;
  }
  const auto resets_at = json_whole_i64(json_member(*window, "reset_at"));
  rows.push_back(usage_row(
      title, json_number(json_member(*window, "used_percent")).value_or(0.0),
      resets_at ? Json(*resets_at) : Json(nullptr),
      json_whole_i64(json_member(*window, "limit_window_seconds")).value_or(default_window)));
}

// Null when available_count is missing, not whole, or below 1. A count of 3 fills the template's
// "{}" with "3".
Json resets_left_note(const Json& usage) {
  const Json* credits = json_member(usage, "rate_limit_reset_credits");
  const auto count =
      credits ? json_whole_i64(json_member(*credits, "available_count")) : std::nullopt;
  if (!count || *count < 1) {
    return nullptr;
  }
  return fill_placeholders(kResetsLeftNote, {std::to_string(*count)});
}

}  // namespace

Task<ApiResult<Json>> request_codex_usage(const HttpClient& client, std::string access_token,
                                          std::string account_id) {
  HttpRequest request;
  request.url = client.endpoints().codex_usage_url;
  request.headers.emplace_back("user-agent", kCodexUserAgent);
  // send_and_read_json treats this bearer token as a secret and hides it in every returned text.
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  request.headers.emplace_back("chatgpt-account-id", std::move(account_id));
  co_return co_await send_and_read_json(client, std::move(request));
}

Json read_codex_usage(const Json& usage) {
  const Json* rate_limit = json_member(usage, "rate_limit");
  // A rate_limit that is present but not an object is treated as absent.
  if (rate_limit != nullptr && !rate_limit->is_object()) {
    rate_limit = nullptr;
  }
  Json rows = Json::array();
  add_window_row(rows, rate_limit, "primary_window", kSessionRowTitle, kSessionWindowSecs);
  add_window_row(rows, rate_limit, "secondary_window", kWeekRowTitle, kWeekWindowSecs);
  // Read before rows is moved into the result.
  const double session = first_row_percent(rows);
  return Json{{"gifts", Json::array()},          {"juniper", false},
              {"note", resets_left_note(usage)}, {"plan", codex_plan_label(usage)},
              {"rows", std::move(rows)},         {"session_percent", session}};
}

std::string codex_plan_label(const Json& usage) {
  const auto plan = json_text(json_member(usage, "plan_type"));
  // A missing, non-text or empty plan_type gives the plain "Codex" label.
  if (!plan || plan->empty()) {
    return std::string(kNoPlanLabel);
  }
  return std::string(kPlanPrefix) + upper_case_first(*plan);
}

std::string codex_account_id(const Json& usage) {
  // With no account_id text, the result is just "codex:".
  return std::string(kAccountIdPrefix) +
         json_text(json_member(usage, "account_id")).value_or(std::string());
}

}  // namespace velmora
